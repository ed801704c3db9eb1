/*
 * Takes either a Wayland display name or the session type "wayland" as proof of a Wayland session.
 */
#include "platform/freedesktop/wayland_session.h"

#include <cstdlib>

namespace amb {

bool is_wayland_session(std::string_view wayland_display, std::string_view session_type) {
  return !wayland_display.empty() || session_type == "wayland";
}

bool in_wayland_session() {
  const auto environment = [](const char* name) -> std::string_view {
    // getenv gives null for an unset variable, from which a string_view must not be built.
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  return is_wayland_session(environment("WAYLAND_DISPLAY"), environment("XDG_SESSION_TYPE"));
}

}  // namespace amb
