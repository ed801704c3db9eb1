// The program's icon in the user's icon theme, where desktop entries ("Icon=<identifier>"), the
// notification server and the taskbar look it up by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace amb {

// <data_home>/icons/hicolor/<size>x<size>/apps/<identifier>.png
std::filesystem::path theme_icon_path(const std::filesystem::path& data_home, int size);

// Writes every compiled-in size below `data_home` ($XDG_DATA_HOME), each file atomically, and
// leaves a file that already holds the right bytes untouched. Tries every size; answers the first
// failure's text, or nullopt when all are in place.
std::optional<std::string> install_theme_icons(const std::filesystem::path& data_home);

// The same below the user's data folder, a failure written to standard error as one line. Called
// wherever a desktop entry that names the icon is written.
void install_user_theme_icons();

}  // namespace amb
