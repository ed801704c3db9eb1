// The tray icon: a StatusNotifierItem on the session bus with its menu exported through dbusmenu.
#include <stdexcept>

#include "platform/gtk/gtk_shell.h"

namespace amb {

std::map<std::string, std::shared_ptr<TrayItem>> GtkShell::create_tray(
    const TraySpec&, std::function<void(std::string_view)>, std::function<void()>) {
  throw std::runtime_error("tray not built yet");
}

}  // namespace amb
