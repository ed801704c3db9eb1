#include "update/archive_names.h"

#include <vector>

#include "update/update_errors.h"

namespace amb {
namespace {

// The components of `path` without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t end = path.find('/');
    const std::string_view part = path.substr(0, end);
    if (!part.empty() && part != ".") out.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

Result<std::string> release_entry_name(std::string_view name) {
  if (name.starts_with('/'))
    return Result<std::string>::fail(std::string(update_error::kAbsoluteName) + std::string(name));
  std::string out;
  for (const std::string_view part : components(name)) {
    if (part == "..")
      return Result<std::string>::fail(std::string(update_error::kNameLeaves) + std::string(name));
    if (!out.empty()) out += '/';
    out += part;
  }
  return Result<std::string>::ok(std::move(out));
}

bool link_stays_inside(std::string_view link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::vector<std::string_view> at = components(link);
  if (at.empty()) return false;  // the version folder itself is no link
  at.pop_back();                 // the link's own name: its target is read from its folder
  for (const std::string_view part : components(target)) {
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

}  // namespace amb
