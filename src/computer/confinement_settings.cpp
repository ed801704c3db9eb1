/*
 * Stores the unconfined folders as JSON and answers whether a folder is confined. The file is the
 * only state: every question loads it again, so a change counts from the next call. set_confined
 * holds the mutex while it loads, edits and writes the list. Content that does not parse as such a
 * list gives an empty one, which leaves every folder confined.
 */
#include "computer/confinement_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "platform/files.h"

namespace amb {

using nlohmann::json;

std::string confinement_settings_text(const std::vector<std::string>& unconfined) {
  json document = json::object();
  document["unconfined"] = unconfined;
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> parse_confinement_settings(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  const json document = json::parse(content, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto found = document.find("unconfined");
  if (found == document.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> folders;
  for (const json& entry : *found) {
    // One wrong entry rejects the whole list: ["/a", 5] gives nullopt, not "/a" alone.
    if (!entry.is_string()) return std::nullopt;
    folders.push_back(entry.get<std::string>());
  }
  return folders;
}

ConfinementSettings::Loaded ConfinementSettings::load() const {
  std::error_code ec;
  // A missing file is the normal empty list, not damage. symlink_status looks at the link itself,
  // so a dangling link still goes on to the read.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return {};
  const std::optional<std::string> content = read_file(file_);
  auto folders = content ? parse_confinement_settings(*content) : std::nullopt;
  if (!folders) return {{}, true};
  return {std::move(*folders), false};
}

bool ConfinementSettings::confined(std::string_view folder) const {
  const std::vector<std::string> unconfined = load().unconfined;
  return std::find(unconfined.begin(), unconfined.end(), folder) == unconfined.end();
}

std::optional<std::string> ConfinementSettings::set_confined(const std::string& folder,
                                                             bool confined) {
  // Held from load to write, so two changes cannot start from the same list and lose one.
  std::lock_guard lock(change_mutex_);
  Loaded loaded = load();
  if (loaded.damaged) {
    // Kept for the user to look at; from here on the list starts empty (every folder confined).
    const std::filesystem::path kept = file_.string() + ".bad";
    if (std::rename(file_.c_str(), kept.c_str()) != 0) return std::string("cannot keep the damaged settings aside: ") + std::strerror(errno);
  }
  // Erasing first keeps a folder listed at most once, however often it is unconfined.
  std::erase(loaded.unconfined, folder);
  if (!confined) loaded.unconfined.push_back(folder);
  return write_file_atomically(file_, confinement_settings_text(loaded.unconfined));
}

}  // namespace amb
