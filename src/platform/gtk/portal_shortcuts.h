// System-wide shortcuts through the desktop portal's GlobalShortcuts interface, for Wayland
// sessions, where an X11 key grab hears keys only while one of our own windows has the focus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace amb {

struct PortalShortcut {
  ShortcutSpec spec;
  std::function<void()> on_press;
  std::function<void(std::string keys)> on_bound;
};

// Where the shortcuts stand with the portal: heard through it (bound), not offered by any portal
// (absent), or refused, failed or not answered in time (failed, with the reason).
enum class PortalBinding { bound, absent, failed };

// Keeps `shortcuts` bound through the portal on `bus` for the rest of the program's life, without
// ever blocking the calling (UI) thread: asks whether a portal offers global shortcuts, makes it
// know this program as `app_id` (our desktop entry's name), opens a session with a fixed session
// token (so the desktop keeps the user's choice of keys across starts) and binds the shortcuts,
// each step within a time limit. When the portal or one of its backends changes owner (a restart
// after a crash or an upgrade) or the desktop closes the session, it all starts again. Their
// on_press runs on the UI thread when the desktop reports a shortcut activated; `changed` runs on
// the UI thread each time the binding comes to stand otherwise.
void keep_portal_shortcuts(GDBusConnection* bus, std::string app_id,
                           std::vector<PortalShortcut> shortcuts,
                           std::function<void(PortalBinding, std::string reason)> changed);

}  // namespace amb
