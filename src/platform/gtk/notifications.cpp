// Desktop notifications through org.freedesktop.Notifications.
#include "platform/gtk/gtk_shell.h"

namespace amb {

bool GtkShell::notify(std::string_view, std::string_view) { return false; }

}  // namespace amb
