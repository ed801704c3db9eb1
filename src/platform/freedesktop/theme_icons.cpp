/*
 * Puts the embedded PNG icons into the hicolor theme folders, one per size.
 * install_user_theme_icons picks the user's data folder and reports a failure, while
 * install_theme_icons compares and writes each file at the path theme_icon_path builds.
 */
#include "platform/freedesktop/theme_icons.h"

#include <cstdio>
#include <string_view>

#include "core/config.h"
#include "core/embedded_icons.h"
#include "platform/files.h"

namespace amb {

std::filesystem::path theme_icon_path(const std::filesystem::path& data_home, int size) {
  const std::string folder = std::to_string(size) + "x" + std::to_string(size);
  return data_home / "icons" / "hicolor" / folder / "apps" /
         (std::string(config::kIdentifier) + ".png");
}

std::optional<std::string> install_theme_icons(const std::filesystem::path& data_home) {
  std::optional<std::string> first_error;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    const std::filesystem::path path = theme_icon_path(data_home, icon.size);
    const std::string_view bytes(reinterpret_cast<const char*>(icon.png), icon.png_size);
    // A file that cannot be read gives an empty optional, which equals no bytes, so it is written.
    if (read_file(path) == bytes) continue;
    auto error = write_file_atomically(path, bytes, 0644);
    // Keeps the first error and goes on, so one bad folder does not stop the other sizes.
    if (error && !first_error) first_error = std::move(error);
  }
  return first_error;
}

void install_user_theme_icons() {
  // user_data_dir() is $XDG_DATA_HOME joined with the identifier.
  if (auto error = install_theme_icons(user_data_dir().parent_path()))
    std::fprintf(stderr, "ambrisa: icon not installed: %s\n", error->c_str());
}

}  // namespace amb
