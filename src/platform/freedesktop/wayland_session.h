// Whether the desktop session is a Wayland one, read from the session's environment.
#pragma once

#include <string_view>

namespace amb {

// True when the session is a Wayland session: WAYLAND_DISPLAY names a compositor, or
// XDG_SESSION_TYPE says "wayland". Unset variables are passed as empty texts. Our windows then
// reach the screen through XWayland, where a key grab sees presses only while one of our own
// windows has the focus.
bool is_wayland_session(std::string_view wayland_display, std::string_view session_type);

// The same, for this process's environment.
bool in_wayland_session();

}  // namespace amb
