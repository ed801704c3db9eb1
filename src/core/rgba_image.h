// A still picture in memory: 8-bit red, green, blue, alpha per pixel, rows from the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace amb {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  // False when the buffer does not hold exactly width x height pixels; encoders refuse such a
  // picture rather than read past its end.
  bool consistent() const { return pixels.size() == static_cast<std::size_t>(width) * height * 4; }
};

}  // namespace amb
