// System-wide shortcuts through X11 key grabs on the root window.
#include "platform/gtk/gtk_shell.h"

namespace amb {

std::optional<std::string> GtkShell::register_shortcut(std::string_view, std::function<void()>) {
  return "shortcuts not built yet";
}

}  // namespace amb
