// Picture encoders for capture: JPEG (libjpeg-turbo) and PNG (libpng), and data URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"

namespace amb {

using EncodedBytes = std::vector<std::uint8_t>;

// Baseline JFIF; the alpha channel is dropped.
Result<EncodedBytes> encode_jpeg(const RgbaImage& image, int quality);

// 8-bit RGBA, alpha kept. Tuned for speed on screen content: zlib level 1 with the Sub row
// filter, which keeps flat screen areas small at a fraction of the default level's time and, on
// photographs, below the size where the JPEG fallback takes over. nullopt when the PNG would be
// larger than `max_bytes`: encoding stops there rather than finish a picture nobody will use.
Result<std::optional<EncodedBytes>> encode_png(const RgbaImage& image,
                                               std::size_t max_bytes = SIZE_MAX);

// "data:<media type>;base64,<standard Base64 with padding>".
std::string data_url(std::string_view media_type, const EncodedBytes& bytes);

// Regions travel as PNG unless that is larger than this; then as JPEG.
inline constexpr std::size_t kMaxRegionPngBytes = 4000000;
inline constexpr int kOverlayJpegQuality = 82;
inline constexpr int kRegionJpegQuality = 90;

// The photograph for the overlay to show, as a JPEG data URL.
Result<std::string> overlay_picture(const RgbaImage& photo);

// A cut region as a data URL: PNG, or a quality-90 JPEG when the PNG is too large.
Result<std::string> region_picture(const RgbaImage& region);

}  // namespace amb
