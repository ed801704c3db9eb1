// Turning a dragged rectangle, given as fractions of the overlay, into pixels of the photograph,
// and cutting those pixels out.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "core/rgba_image.h"

namespace amb {

// Corners as fractions of the overlay's width (x) and height (y), in any order; values outside
// 0..1 are clamped, a missing (NaN) corner falls back to the other one.
struct RegionFractions {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Regions narrower or lower than this are refused as "too small".
inline constexpr std::uint32_t kMinRegionSide = 8;

// The region in pixels of a width x height photograph, or nullopt when it is too small.
// The rectangle always lies inside the photograph.
std::optional<PixelRect> region_pixels(const RegionFractions& region, std::uint32_t width,
                                       std::uint32_t height);

// A copy of the pixels under `rect`, cut down to the part inside `image`.
Result<RgbaImage> cut_region(const RgbaImage& image, const PixelRect& rect);

}  // namespace amb
