// The tray menu, exported on the session bus as a dbusmenu object that the desktop's tray host
// renders when the icon is right-clicked.
#pragma once

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace amb {

class TrayMenuExport {
 public:
  // Exports `entries` at `object_path`; `on_click` gets the id of a clicked entry, on the UI
  // thread. Throws when the entries do not make a menu (none, an item without id or label, an
  // id twice).
  TrayMenuExport(const std::string& object_path, const std::vector<TrayEntry>& entries,
                 std::function<void(std::string_view id)> on_click);
  ~TrayMenuExport();
  TrayMenuExport(const TrayMenuExport&) = delete;
  TrayMenuExport& operator=(const TrayMenuExport&) = delete;

  // The entries that are not separators, by id; callable from any thread.
  const std::map<std::string, std::shared_ptr<TrayItem>>& items() const { return items_; }

 private:
  struct Click {
    TrayMenuExport* menu;
    DbusmenuMenuitem* item;  // held by the root
    std::string id;
  };
  static void on_activated(DbusmenuMenuitem*, guint timestamp, gpointer data);

  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::function<void(std::string_view)> on_click_;
  std::vector<std::unique_ptr<Click>> clicks_;
  std::map<std::string, std::shared_ptr<TrayItem>> items_;
};

// The dbusmenu "shortcut" value for a key text such as "Ctrl+Shift+O": [["Control","Shift","o"]]
// (a floating reference); nullptr when the text does not read as key combinations.
GVariant* dbusmenu_shortcut(std::string_view key_text);

}  // namespace amb
