/*
 * Turns GTK's text resolution into a bounded zoom and applies it to sizes: 122880 gives 1.25, so
 * 16 becomes 20.
 */
#include "platform/freedesktop/text_scale.h"

#include <algorithm>
#include <cmath>

namespace amb {

double text_scale(int xft_dpi) {
  if (xft_dpi <= 0) return 1.0;
  return std::clamp(xft_dpi / (96.0 * 1024.0), 0.5, 3.0);
}

int scaled_size(int size, double scale) { return static_cast<int>(std::lround(size * scale)); }

}  // namespace amb
