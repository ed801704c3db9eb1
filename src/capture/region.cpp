#include "capture/region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace amb {
namespace {

struct Span {
  double low, high;
};

// Orders the two ends of one axis; a NaN end takes the other's value, and every end that is not
// finite becomes 0 before it is clamped to [0, 1].
Span normalise(double first, double second) {
  if (std::isnan(first)) first = second;
  if (std::isnan(second)) second = first;
  auto tidy = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  return {tidy(std::min(first, second)), tidy(std::max(first, second))};
}

// Truncates toward zero and saturates to the 32-bit unsigned range.
std::uint32_t to_pixels(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// One axis: where the region starts and how far it reaches, kept inside `size` pixels.
std::pair<std::uint32_t, std::uint32_t> axis_pixels(Span span, std::uint32_t size) {
  const std::uint32_t start = to_pixels(span.low * size);
  std::uint32_t extent = to_pixels((span.high - span.low) * size);
  if (extent < 2) extent = 1;
  const std::uint32_t last = size - 1;
  extent = std::min(extent, size - std::min(start, last));
  return {start, extent};
}

}  // namespace

std::optional<PixelRect> region_pixels(const RegionFractions& region, std::uint32_t width,
                                       std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto [left, w] = axis_pixels(normalise(region.x0, region.x1), width);
  const auto [top, h] = axis_pixels(normalise(region.y0, region.y1), height);
  if (w < kMinRegionSide || h < kMinRegionSide) return std::nullopt;
  return PixelRect{left, top, w, h};
}

Result<RgbaImage> cut_region(const RgbaImage& image, const PixelRect& rect) {
  if (!image.consistent())
    return Result<RgbaImage>::fail("the photograph's pixel buffer is damaged");
  const std::uint32_t x = std::min(rect.x, image.width);
  const std::uint32_t y = std::min(rect.y, image.height);
  RgbaImage cut;
  cut.width = std::min(rect.width, image.width - x);
  cut.height = std::min(rect.height, image.height - y);
  if (cut.width == 0 || cut.height == 0) return Result<RgbaImage>::fail("the region is empty");
  cut.pixels.resize(static_cast<std::size_t>(cut.width) * cut.height * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(cut.width) * 4;
  for (std::uint32_t row = 0; row < cut.height; ++row) {
    const std::size_t from = ((static_cast<std::size_t>(y) + row) * image.width + x) * 4;
    std::memcpy(cut.pixels.data() + row * row_bytes, image.pixels.data() + from, row_bytes);
  }
  return Result<RgbaImage>::ok(std::move(cut));
}

}  // namespace amb
