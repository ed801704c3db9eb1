// Which monitor the popup and the capture overlay go to.
#pragma once

#include <optional>
#include <vector>

#include "platform/shell.h"

namespace amb {

// The monitor under the pointer when its position is known to be current; otherwise the one that
// holds the centre of the program's most recently focused window; otherwise the primary one.
// Under XWayland the pointer's position stops changing while it is over native Wayland windows,
// so a stale one must not decide. nullopt when none of these gives a monitor.
std::optional<MonitorInfo> choose_monitor(std::optional<ScreenPoint> fresh_pointer,
                                          std::optional<ScreenRect> recent_window,
                                          const std::vector<MonitorInfo>& monitors);

}  // namespace amb
