/*
 * Checks how GTK's Xft DPI setting, in 1024ths of a dot per inch, becomes a scale factor and how
 * pixel sizes are rounded by it.
 */
#include "platform/freedesktop/text_scale.h"

#include <gtest/gtest.h>

namespace amb {
namespace {

TEST(TextScale, FollowsGtkXftDpiWithinBounds) {
  struct Case {
    int xft_dpi;
    double scale;
  };
  // 122880 / 1024 is 120 dpi, and 120 / 96 gives 1.25. Unset values (-1, 0) count as 1.0; extremes
  // stop at 0.5 and 3.0.
  const Case cases[] = {
      {-1, 1.0},  {0, 1.0},  {96 * 1024, 1.0},  {122880, 1.25}, {147456, 1.5},
      {10, 0.5},  {96 * 1024 * 10, 3.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(text_scale(c.xft_dpi), c.scale) << c.xft_dpi;
  EXPECT_EQ(scaled_size(680, 1.5), 1020);
  EXPECT_EQ(scaled_size(156, 1.25), 195);
  EXPECT_EQ(scaled_size(155, 1.25), 194);  // 193.75
}

}  // namespace
}  // namespace amb
