// Entry names and link targets of a release archive: the input is a name, a line break and a
// link target. Besides the sanitizers, what the unpacking relies on must hold for every input:
// an accepted name is a plain relative path, and a link said to stay inside the version folder
// does, read as the file system would read its text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/archive_names.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRoot = "/version-folder";

bool inside_root(const fs::path& path) {
  const std::string p = path.string();
  return p == kRoot || p.starts_with(std::string(kRoot) + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string raw_name = input.substr(0, split);
  const std::string target = split == std::string::npos ? "" : input.substr(split + 1);
  if (raw_name.find('\0') != std::string::npos || target.find('\0') != std::string::npos) return 0;

  const auto name = amb::release_entry_name(raw_name);
  if (!name) return 0;
  const std::string& n = name.value();
  if (n.starts_with('/') || n.ends_with('/') || n.find("//") != std::string::npos) std::abort();
  for (const auto& part : fs::path(n))
    if (part == "." || part == "..") std::abort();
  // Accepted names are already plain: a second pass changes nothing.
  const auto again = amb::release_entry_name(n);
  if (!again || again.value() != n) std::abort();
  if (!inside_root((fs::path(kRoot) / n).lexically_normal())) std::abort();

  if (n.empty() || !amb::link_stays_inside(n, target)) return 0;
  if (target.empty() || target.starts_with('/')) std::abort();
  const fs::path resolved = ((fs::path(kRoot) / n).parent_path() / target).lexically_normal();
  if (!inside_root(resolved)) std::abort();
  return 0;
}
