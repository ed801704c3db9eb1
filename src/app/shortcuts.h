// The two system-wide key combinations and their registration in the setup step.
#pragma once

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/ui_language.h"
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
  std::string_view id;  // what a desktop that lets the user choose the keys remembers it by
  std::string_view english, german;  // what it does, as such a desktop lists it
};

// Registration order: the main window's first.
inline constexpr std::array<ShortcutDef, 2> kShortcuts{{
    {"<Control><Shift>o", kOpenMainKeys, ShortcutAction::toggle_main, "open-main-window",
     "Show or hide the Ambrisa window", "Ambrisa-Fenster zeigen oder verbergen"},
    {"<Control><Alt>space", kQuickAskKeys, ShortcutAction::toggle_quick, "quick-ask",
     "Show or hide the Ambrisa quick ask", "Ambrisa-Schnellfrage zeigen oder verbergen"},
}};

inline constexpr std::string_view kShortcutNotRegistered = "ambrisa: shortcut not registered: ";
// Around the key text, for each registered shortcut that only our own windows hear.
inline constexpr std::string_view kShortcutNeedsFocusBefore = "ambrisa: shortcut ";
inline constexpr std::string_view kShortcutNeedsFocusAfter =
    " works only while an Ambrisa window has the focus under Wayland";
// Once after those lines: what the user can do instead.
inline constexpr std::string_view kShortcutByLink =
    "ambrisa: this desktop offers programs no global shortcuts; bind a key to the command "
    "\"xdg-open ambrisa://ask\" in its keyboard settings to open the quick ask from anywhere";

// What a key press of the shortcut does. Missing windows make it do nothing.
void run_shortcut(Shell& shell, ShortcutAction action);

// Registers every shortcut with descriptions in `language`. A combination that cannot be had
// (another program holds it) is reported on `diagnostics` as one line and the next one is still
// tried; the program runs on. Where the shell hears shortcuts only in our own windows, each
// registered one says so in a line, and one more line says how to reach the quick ask anyway;
// the same lines come again each time the shell's reach changes to that later (so `diagnostics`
// must outlive the shell's callbacks).
// `keys_told` runs whenever the desktop has said which keys a shortcut has (at start, and again
// when the user changes them), once shown_keys answers them.
void register_shortcuts(Shell& shell, std::ostream& diagnostics,
                        UiLanguage language = UiLanguage::english,
                        std::function<void()> keys_told = {});

// The fixed key text of a shortcut ("Ctrl+Alt+Space").
constexpr std::string_view default_keys(ShortcutAction action) {
  for (const ShortcutDef& shortcut : kShortcuts)
    if (shortcut.action == action) return shortcut.label;
  return {};
}

// The key text shown for a shortcut (tray, quick_info, desktop_info): the keys the desktop bound
// when it said which, else the fixed text. Readable from any thread.
std::string shown_keys(ShortcutAction action);

}  // namespace amb
