/*
 * Tries the pointer, the recent window and the primary monitor in turn; a point that lies on no
 * monitor falls through to the next choice.
 */
#include "platform/freedesktop/monitor_choice.h"

namespace amb {

std::optional<MonitorInfo> choose_monitor(std::optional<ScreenPoint> fresh_pointer,
                                          std::optional<ScreenRect> recent_window,
                                          const std::vector<MonitorInfo>& monitors) {
  if (fresh_pointer)
    if (auto monitor = monitor_containing(*fresh_pointer, monitors)) return monitor;
  if (recent_window) {
    // A window across two monitors goes by its middle: x 1900 and width 200 give 2000.
    const ScreenPoint centre{recent_window->x + recent_window->width / 2,
                             recent_window->y + recent_window->height / 2};
    if (auto monitor = monitor_containing(centre, monitors)) return monitor;
  }
  for (const MonitorInfo& monitor : monitors)
    if (monitor.primary) return monitor;
  return std::nullopt;
}

}  // namespace amb
