#include "platform/resources.h"

namespace amb {

std::optional<std::filesystem::path> program_path(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path() / name;
}

std::optional<std::filesystem::path> resource_path(std::string_view relative) {
  auto folder = program_path("resources");
  if (!folder) return std::nullopt;
  return *folder / relative;
}

}  // namespace amb
