// The folders whose agents run without the folder limit, kept in computer-confinement.json in
// the program's data folder (which no confined agent can see). Every folder is confined unless
// listed here; a file that cannot be read as such a list confines every folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amb {

inline constexpr std::string_view kConfinementFile = "computer-confinement.json";

// {"unconfined": [folders]}, two-space indented.
std::string confinement_settings_text(const std::vector<std::string>& unconfined);
// The folders of a file's content; nullopt for anything else (not UTF-8, not JSON, no
// "unconfined" array of texts).
std::optional<std::vector<std::string>> parse_confinement_settings(std::string_view content);

class ConfinementSettings {
 public:
  explicit ConfinementSettings(std::filesystem::path file) : file_(std::move(file)) {}

  bool confined(std::string_view folder) const;
  // Records the choice; the system's error text when the file cannot be written.
  std::optional<std::string> set_confined(const std::string& folder, bool confined);

 private:
  struct Loaded {
    std::vector<std::string> unconfined;
    bool damaged = false;  // present but unusable: read as empty, kept aside as ".bad" on change
  };
  Loaded load() const;

  std::filesystem::path file_;
  std::mutex change_mutex_;
};

}  // namespace amb
