/*
 * Strips the long-path marker from a path and rebuilds a share's leading backslashes; other paths
 * come back unchanged.
 */
#include "platform/win32/long_path.h"

namespace amb::win32 {

std::string without_long_path_prefix(std::string_view path) {
  constexpr std::string_view kLong = "\\\\?\\";
  constexpr std::string_view kShare = "UNC\\";
  if (!path.starts_with(kLong)) return std::string(path);
  path.remove_prefix(kLong.size());
  // The length is tested first, so the four indexed characters exist; UNC matches in either letter
  // case.
  const bool share = path.size() >= kShare.size() &&
                     (path[0] == 'U' || path[0] == 'u') && (path[1] == 'N' || path[1] == 'n') &&
                     (path[2] == 'C' || path[2] == 'c') && path[3] == '\\';
  if (share) return "\\\\" + std::string(path.substr(kShare.size()));
  return std::string(path);
}

}  // namespace amb::win32
