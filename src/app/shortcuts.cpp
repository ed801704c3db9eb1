#include "app/shortcuts.h"

#include "app/main_window.h"

namespace amb {
namespace {

constexpr std::string_view kQuickLabel = "quick";

// The quick window places itself under the pointer when it is shown; until it brings its own
// show operation, showing means show and focus.
void toggle_quick(Shell& shell) {
  if (!shell.has_window(kQuickLabel)) return;
  if (shell.is_visible(kQuickLabel).value_or(false)) {
    shell.hide(kQuickLabel);
  } else {
    shell.show(kQuickLabel);
    shell.focus(kQuickLabel);
  }
}

}  // namespace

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
  for (const ShortcutDef& shortcut : kShortcuts) {
    const ShortcutAction action = shortcut.action;
    auto error = shell.register_shortcut(shortcut.accelerator,
                                         [&shell, action] { run_shortcut(shell, action); });
    if (error) diagnostics << kShortcutNotRegistered << *error << std::endl;
  }
}

}  // namespace amb
