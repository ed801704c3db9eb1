// The tray: its menu declared once as data, the actions behind the entries, and the setup step
// that hands both, with the picture, to the shell.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shortcuts.h"
#include "core/tray_item.h"
#include "core/ui_language.h"
#include "core/url.h"
#include "platform/shell.h"

namespace amb {

struct TrayMenuRow {
  std::string_view id;  // empty for separators
  TrayEntryKind kind;
  std::string_view english;
  std::string_view german;
  // The shortcut whose keys are shown beside the label; the global shortcuts bind them.
  std::optional<ShortcutAction> keys;
};

// The whole menu, top to bottom. An entry is shown once its feature gives it an action in
// tray_actions(); separators always are.
inline constexpr std::array<TrayMenuRow, 10> kTrayMenu = {{
    {"open", TrayEntryKind::item, "Open Ambrisa", "Ambrisa öffnen", ShortcutAction::toggle_main},
    {"quick", TrayEntryKind::item, "Quick ask", "Schnellfrage", ShortcutAction::toggle_quick},
    {"capture", TrayEntryKind::item, "Ask about screen", "Bildschirm fragen", {}},
    {"new", TrayEntryKind::item, "New chat", "Neuer Chat", {}},
    {"computer", TrayEntryKind::item, "Computer (beta)", "Computer (Beta)", {}},
    {"", TrayEntryKind::separator, "", "", {}},
    {"autostart", TrayEntryKind::check_item, "Start at login", "Beim Anmelden starten", {}},
    {"update", TrayEntryKind::item, "Check for updates", "Nach Updates suchen", {}},
    {"", TrayEntryKind::separator, "", "", {}},
    {"quit", TrayEntryKind::item, "Quit", "Beenden", {}},
}};

inline constexpr std::string_view kTrayIconId = "main";
// The shortcut the icon's tooltip names: the one that opens the program.
inline constexpr ShortcutAction kTooltipKeys = ShortcutAction::toggle_main;
// "Ambrisa  (Ctrl+Shift+O)": the product and `keys`, the key text of kTooltipKeys.
std::string tray_tooltip(std::string_view keys = default_keys(kTooltipKeys));

// What the menu entries do, by entry id.
using TrayActions = std::map<std::string, std::function<void()>, std::less<>>;

// The actions of the features built so far; each feature adds its entry here. `items` is only
// read when an action runs, so it may still be empty when this is called.
TrayActions tray_actions(Shell& shell, const Origin& service, const TrayItems& items);

// The rows that have an action, and the separators, labelled in `language`, with the fixed key
// texts; the check item carries `autostart_on`.
std::vector<TrayEntry> tray_menu_entries(UiLanguage language, const TrayActions& actions,
                                         bool autostart_on);

// The menu handler: runs the action of `id`; an id without one is ignored.
void handle_tray_menu(const TrayActions& actions, std::string_view id);

// Flips start at login, then sets `check_mark` to the state read back, or to the state asked
// for when it cannot be read. Failures of the start-at-login service are ignored.
void toggle_autostart(Shell& shell, TrayItem* check_mark);

// The setup step's tray part: chooses the labels' language and reads the start-at-login state
// once, has the shell build the menu and the icon, and returns the items that change later.
// Throws when the shell cannot build the menu or the icon.
TrayItems set_up_tray(Shell& shell, TrayActions actions);

// Shows the keys each shortcut has now (shown_keys: the desktop's, else the fixed text) beside
// its menu entries and in the icon's tooltip. On the UI thread, once the tray is set up.
void show_shortcut_keys(Shell& shell, const TrayItems& items);

}  // namespace amb
