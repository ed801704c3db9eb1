// The two system-wide key combinations and their registration in the setup step.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

#include "platform/shell.h"

namespace amb {

// The key texts as the tray menu, the quick window and desktop_info show them.
inline constexpr std::string_view kOpenMainKeys = "Ctrl+Shift+O";
inline constexpr std::string_view kQuickAskKeys = "Ctrl+Alt+Space";

enum class ShortcutAction { toggle_main, toggle_quick };

struct ShortcutDef {
  std::string_view accelerator;  // as Shell::register_shortcut takes it
  std::string_view label;        // as the tray menu and desktop_info name it
  ShortcutAction action;
};

// Registration order: the main window's first.
inline constexpr std::array<ShortcutDef, 2> kShortcuts{{
    {"<Control><Shift>o", kOpenMainKeys, ShortcutAction::toggle_main},
    {"<Control><Alt>space", kQuickAskKeys, ShortcutAction::toggle_quick},
}};

inline constexpr std::string_view kShortcutNotRegistered = "ambrisa: shortcut not registered: ";
// Around the key text, for each registered shortcut that only our own windows hear.
inline constexpr std::string_view kShortcutNeedsFocusBefore = "ambrisa: shortcut ";
inline constexpr std::string_view kShortcutNeedsFocusAfter =
    " works only while an Ambrisa window has the focus under Wayland";

// What a key press of the shortcut does. Missing windows make it do nothing.
void run_shortcut(Shell& shell, ShortcutAction action);

// Registers every shortcut. A combination that cannot be had (another program holds it) is
// reported on `diagnostics` as one line and the next one is still tried; the program runs on.
// Where the shell hears shortcuts only in our own windows, each registered one says so in a line,
// so that a user wondering why Ctrl+Alt+Space does nothing elsewhere finds the reason.
void register_shortcuts(Shell& shell, std::ostream& diagnostics);

}  // namespace amb
