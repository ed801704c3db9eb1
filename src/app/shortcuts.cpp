#include "app/shortcuts.h"

#include "app/main_window.h"
#include "app/quick_window.h"

namespace amb {

void run_shortcut(Shell& shell, ShortcutAction action) {
  switch (action) {
    case ShortcutAction::toggle_main:
      toggle_main(shell);
      return;
    case ShortcutAction::toggle_quick:
      toggle_quick(shell);
      return;
  }
}

void register_shortcuts(Shell& shell, std::ostream& diagnostics) {
  const bool own_windows_only = shell.shortcut_reach() == ShortcutReach::own_windows_only;
  for (const ShortcutDef& shortcut : kShortcuts) {
    const ShortcutAction action = shortcut.action;
    auto error = shell.register_shortcut(shortcut.accelerator,
                                         [&shell, action] { run_shortcut(shell, action); });
    if (error)
      diagnostics << kShortcutNotRegistered << *error << std::endl;
    else if (own_windows_only)
      diagnostics << kShortcutNeedsFocusBefore << shortcut.label << kShortcutNeedsFocusAfter
                  << std::endl;
  }
}

}  // namespace amb
