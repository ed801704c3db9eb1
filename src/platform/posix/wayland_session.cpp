#include "platform/posix/wayland_session.h"

namespace amb {

bool is_wayland_session(std::string_view wayland_display, std::string_view session_type) {
  return !wayland_display.empty() || session_type == "wayland";
}

}  // namespace amb
