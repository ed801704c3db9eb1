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

// Whether the portal on `bus` offers global shortcuts (the interface answers its version).
bool portal_offers_shortcuts(GDBusConnection* bus);

// Makes the portal know this program as `app_id` (our desktop entry's name), which newer portals
// require before they open a shortcuts session: through the portal's host registry where it has
// one, else by moving this process into a transient systemd scope named as desktop launchers name
// theirs. Best effort; `then` runs on the calling thread's main context either way.
void register_portal_app_id(GDBusConnection* bus, const std::string& app_id,
                            std::function<void()> then);

// Opens the portal session (with a fixed session token, so the desktop keeps the user's choice
// of keys across starts) and binds `shortcuts`; their on_press runs on the UI thread when the
// desktop reports the shortcut activated. `failed` gets the portal's reason when the session or
// the binding fails; the shortcuts are then not heard through the portal.
void start_portal_shortcuts(GDBusConnection* bus, std::vector<PortalShortcut> shortcuts,
                            std::function<void(std::string reason)> failed);

}  // namespace amb
