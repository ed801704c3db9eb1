// The tray icon: a StatusNotifierItem on the session bus with its menu exported through dbusmenu.
// Not through an indicator library: those never pass the left click on, and the left click
// must toggle the main window.
#include <memory>
#include <stdexcept>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/tray_menu_export.h"
#include "platform/gtk/tray_status_item.h"

namespace amb {
namespace {

constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kTrayKey = "ambrisa-tray";  // the tray's place on the application object

struct Tray {
  std::unique_ptr<TrayMenuExport> menu;
  std::unique_ptr<StatusNotifierItem> icon;
};

}  // namespace

std::map<std::string, std::shared_ptr<TrayItem>> GtkShell::create_tray(
    const TraySpec& spec, std::function<void(std::string_view)> on_menu,
    std::function<void()> on_activate) {
  if (!app_) throw std::runtime_error("the tray needs the running application");
  auto tray = std::make_unique<Tray>();
  tray->menu = std::make_unique<TrayMenuExport>(kMenuPath, spec.menu, std::move(on_menu));
  tray->icon = std::make_unique<StatusNotifierItem>(
      StatusItemLook{spec.id, std::string(config::kProductName), spec.tooltip, kMenuPath, spec.rgba,
                     spec.icon_size},
      std::move(on_activate));
  auto items = tray->menu->items();
  // The tray lives as long as the application object, which the shell drops last.
  g_object_set_data_full(G_OBJECT(app_), kTrayKey, tray.release(),
                         [](gpointer tray) { delete static_cast<Tray*>(tray); });
  return items;
}

void GtkShell::set_tray_tooltip(std::string tooltip) {
  auto* tray = app_ ? static_cast<Tray*>(g_object_get_data(G_OBJECT(app_), kTrayKey)) : nullptr;
  if (tray) tray->icon->set_tooltip(std::move(tooltip));
}

}  // namespace amb
