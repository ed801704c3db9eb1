// embed-pages --icons: turns the program's PNG icons into a C++ source defining
// amb::embedded_icons() and amb::tray_icon_rgba().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace embed {

// Reads every PNG (its size from its own header) and decodes the one of `tray_size` pixels for
// the tray. Throws std::runtime_error when a file is unreadable, not a square PNG, two files
// share a size, or none has the tray's size.
std::string generate_icon_source(const std::vector<std::filesystem::path>& pngs, int tray_size);

}  // namespace embed
