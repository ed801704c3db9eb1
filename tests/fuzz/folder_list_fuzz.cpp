// Any content of the workspace folder list goes through its reader. Besides the sanitizers, what
// the reader accepts must be what a full parse of the document holds under "folders", and the
// list must survive being written back and read again, also with a folder put first.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/folder_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto folders = amb::parse_folder_list(content);
  if (!folders) return 0;

  // The reader works in one pass of its own; the document must agree with it.
  const nlohmann::json document = nlohmann::json::parse(content, nullptr, false);
  if (!document.is_object() || !document.contains("folders") ||
      document.at("folders") != nlohmann::json(*folders))
    std::abort();

  if (amb::parse_folder_list(amb::folder_list_text(*folders)) != folders) std::abort();
  const std::string first = folders->empty() ? "/home/user/new" : folders->back();
  const std::vector<std::string> moved = amb::with_folder_first(*folders, first);
  if (moved.empty() || moved.front() != first || moved.size() > amb::kMaxFolders ||
      std::count(moved.begin(), moved.end(), first) != 1)
    std::abort();
  if (amb::parse_folder_list(amb::folder_list_text(moved)) != moved) std::abort();
  return 0;
}
