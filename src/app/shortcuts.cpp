#include "app/shortcuts.h"

#include <mutex>
#include <vector>

#include "app/main_window.h"
#include "app/quick_window.h"

namespace amb {
namespace {

// The keys a desktop reported for each shortcut, by action; empty: the fixed text.
struct BoundKeys {
  std::mutex mutex;
  std::array<std::string, kShortcuts.size()> keys;
};

BoundKeys& bound_keys() {
  static BoundKeys instance;
  return instance;
}

std::size_t index_of(ShortcutAction action) {
  for (std::size_t i = 0; i < kShortcuts.size(); ++i)
    if (kShortcuts[i].action == action) return i;
  return 0;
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

void register_shortcuts(Shell& shell, std::ostream& diagnostics, UiLanguage language,
                        std::function<void()> keys_told) {
  {
    std::lock_guard lock(bound_keys().mutex);
    bound_keys().keys = {};
  }
  std::vector<std::string_view> registered;
  for (const ShortcutDef& shortcut : kShortcuts) {
    const ShortcutAction action = shortcut.action;
    const ShortcutSpec spec{
        std::string(shortcut.accelerator), std::string(shortcut.id),
        std::string(language == UiLanguage::german ? shortcut.german : shortcut.english)};
    auto error = shell.register_shortcut(
        spec, [&shell, action] { run_shortcut(shell, action); },
        [action, keys_told](std::string keys) {
          {
            std::lock_guard lock(bound_keys().mutex);
            bound_keys().keys[index_of(action)] = std::move(keys);
          }
          if (keys_told) keys_told();
        });
    if (error)
      diagnostics << kShortcutNotRegistered << *error << std::endl;
    else
      registered.push_back(shortcut.label);
  }
  // Said now, and again whenever the shell comes to hear the keys only in our own windows.
  auto tell_reach = [&shell, &diagnostics, registered] {
    if (registered.empty() || shell.shortcut_reach() != ShortcutReach::own_windows_only) return;
    for (std::string_view label : registered)
      diagnostics << kShortcutNeedsFocusBefore << label << kShortcutNeedsFocusAfter << std::endl;
    diagnostics << kShortcutByLink << std::endl;
  };
  tell_reach();
  shell.on_shortcut_reach_changed(tell_reach);
}

std::string shown_keys(ShortcutAction action) {
  const std::size_t i = index_of(action);
  std::lock_guard lock(bound_keys().mutex);
  const std::string& keys = bound_keys().keys[i];
  return keys.empty() ? std::string(kShortcuts[i].label) : keys;
}

}  // namespace amb
