/*
 * Checks the way from a dragged region to cut pixels. The first function turns four fractions of
 * the picture into a pixel rectangle or refuses them; the second copies such a rectangle out of an
 * RGBA picture. Both must stay inside the picture whatever they are given, since the fractions
 * come from a page.
 */
#include "capture/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace amb {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows fix an order of steps: sort the two ends, replace what is not finite by 0, clamp to
// 0..1, then multiply and truncate. With 0.3 and +inf the larger end becomes 0 after sorting, so
// no width is left; replacing first would give 0 to 0.3, a valid region. Truncation turns 0.0125 *
// 1000 into 12 and the width 487.5 into 487.
TEST(RegionPixels, NormalisesClampsAndRefusesSmallRegions) {
  struct Row {
    const char* what;
    RegionFractions region;
    std::uint32_t width, height;
    std::optional<PixelRect> expected;
  } rows[] = {
      {"plain", {0.25, 0.5, 0.75, 1.0}, 1000, 100, PixelRect{250, 50, 500, 50}},
      {"dragged right to left, bottom to top", {0.75, 1.0, 0.25, 0.5}, 1000, 100, PixelRect{250, 50, 500, 50}},
      {"left of the edge is clamped", {-0.2, 0, 0.5, 1}, 1000, 100, PixelRect{0, 0, 500, 100}},
      {"beyond the far edge is clamped", {0.5, 0.5, 1.7, 3}, 1000, 100, PixelRect{500, 50, 500, 50}},
      {"a NaN corner takes the other: zero width", {kNaN, 0, 0.5, 1}, 1000, 100, std::nullopt},
      {"both NaN become 0", {kNaN, 0, kNaN, 1}, 1000, 100, std::nullopt},
      {"-inf becomes 0, not the left edge by clamping", {-kInf, 0, 0.5, 1}, 1000, 100, PixelRect{0, 0, 500, 100}},
      {"+inf becomes 0, so the larger end moves before the smaller", {0.3, 0, kInf, 1}, 1000, 100, std::nullopt},
      {"7 pixels high is too small", {0, 0, 1, 0.07}, 100, 100, std::nullopt},
      {"8 x 8 is accepted", {0, 0, 0.08, 0.08}, 100, 100, PixelRect{0, 0, 8, 8}},
      {"products truncate toward zero", {0.0125, 0.0125, 0.5, 0.5}, 1000, 1000, PixelRect{12, 12, 487, 487}},
      {"whole picture", {0, 0, 1, 1}, 1920, 1080, PixelRect{0, 0, 1920, 1080}},
      {"starting on the far edge is cut to one pixel", {1, 0, 1, 1}, 100, 100, std::nullopt},
      {"reaches past the edge from inside: limited", {0.95, 0, 1, 1}, 1000, 100, PixelRect{950, 0, 50, 100}},
      {"huge picture saturates, stays inside", {0, 0, 1, 1}, 4294967295u, 16, PixelRect{0, 0, 4294967295u, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto got = region_pixels(row.region, row.width, row.height);
    // Ends the test on a mismatch, because the lines below read both values.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, row.expected->x);
    EXPECT_EQ(got->y, row.expected->y);
    EXPECT_EQ(got->width, row.expected->width);
    EXPECT_EQ(got->height, row.expected->height);
    // The sum is taken in 64 bits; in 32 bits it could wrap around and pass for a small number.
    EXPECT_LE(std::uint64_t{got->x} + got->width, row.width);
    EXPECT_LE(std::uint64_t{got->y} + got->height, row.height);
  }
}

// Each pixel holds its own column and row, so a copied pixel tells where it came from. The values
// wrap at 256, so pictures have to stay smaller than that.
RgbaImage numbered(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  return image;
}

TEST(CutRegion, CopiesTheRowsAndStaysInsideThePicture) {
  const RgbaImage image = numbered(20, 10);
  auto cut = cut_region(image, {3, 2, 4, 5});
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut.value().width, 4u);
  ASSERT_EQ(cut.value().height, 5u);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      // The index uses the width of the cut, 4, and then 4 bytes per pixel. For x = 1, y = 2 it is
      // (2 * 4 + 1) * 4 = 36, where column 4 and row 4 of the source are expected.
      const std::uint8_t* p = &cut.value().pixels[(y * 4 + x) * 4];
      EXPECT_EQ(p[0], 3 + x);
      EXPECT_EQ(p[1], 2 + y);
    }

  // Too large a size is cut at the edge: 20 - 15 = 5 columns and 10 - 8 = 2 rows remain.
  auto clipped = cut_region(image, {15, 8, 100, 100});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped.value().width, 5u);
  EXPECT_EQ(clipped.value().height, 2u);
  // Column 20 is one past the last, so nothing is left to cut, and that is an error rather than an
  // empty picture.
  EXPECT_FALSE(cut_region(image, {20, 0, 5, 5}));

  RgbaImage damaged = image;
  // The buffer is one byte short of 800. The 8 x 8 corner would not touch the missing byte, so the
  // check must cover the whole buffer.
  damaged.pixels.pop_back();
  EXPECT_FALSE(cut_region(damaged, {0, 0, 8, 8}));
}

}  // namespace
}  // namespace amb
