// The program's picture compiled in: the icon files at each size, and the tray's picture as
// pixels. The build makes both from the PNG files in icons/, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace amb {

struct EmbeddedIcon {
  int size;                  // width and height in pixels
  const unsigned char* png;  // the PNG file's bytes
  std::size_t png_size;
};

inline constexpr int kTrayIconSize = 64;

// Every size, smallest first.
std::span<const EmbeddedIcon> embedded_icons();

// kTrayIconSize x kTrayIconSize pixels, straight RGBA, row by row from the top left.
std::span<const std::uint8_t> tray_icon_rgba();

}  // namespace amb
