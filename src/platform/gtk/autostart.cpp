// Start at login through an XDG autostart entry.
#include "platform/gtk/gtk_shell.h"

namespace amb {

std::optional<bool> GtkShell::autostart_enabled() { return std::nullopt; }
bool GtkShell::set_autostart(bool) { return false; }

}  // namespace amb
