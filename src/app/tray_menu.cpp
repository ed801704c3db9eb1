#include "app/tray_menu.h"

#include "app/main_window.h"
#include "app/quick_window.h"
#include "core/config.h"
#include "core/embedded_icons.h"

namespace amb {

TrayActions tray_actions(Shell& shell, const Origin& service, const TrayItems& items) {
  const std::string chat = service.to_string() + std::string(config::kChatPath);
  return {
      {"open", [&shell] { bring_up_main(shell); }},
      {"quick", [&shell] { show_quick(shell); }},
      {"new", [&shell, chat] { navigate_main(shell, chat); }},
      {"autostart", [&shell, &items] { toggle_autostart(shell, items.autostart_item.get()); }},
      // The application's own quit also stops the workspace agents first.
      {"quit", [&shell] { shell.quit(0); }},
  };
}

std::string tray_tooltip(std::string_view keys) {
  return std::string(config::kProductName) + "  (" + std::string(keys) + ")";
}

std::vector<TrayEntry> tray_menu_entries(UiLanguage language, const TrayActions& actions,
                                         bool autostart_on) {
  std::vector<TrayEntry> entries;
  for (const TrayMenuRow& row : kTrayMenu) {
    if (row.kind != TrayEntryKind::separator && !actions.contains(row.id)) continue;
    TrayEntry entry;
    entry.id = std::string(row.id);
    entry.kind = row.kind;
    entry.label = std::string(language == UiLanguage::german ? row.german : row.english);
    if (row.keys) entry.key_text = std::string(default_keys(*row.keys));
    entry.checked = row.kind == TrayEntryKind::check_item && autostart_on;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void handle_tray_menu(const TrayActions& actions, std::string_view id) {
  if (auto it = actions.find(id); it != actions.end() && it->second) it->second();
}

void toggle_autostart(Shell& shell, TrayItem* check_mark) {
  // An unreadable state counts as "off", so the click registers.
  const bool wanted = !shell.autostart_enabled().value_or(false);
  shell.set_autostart(wanted);
  const bool now = shell.autostart_enabled().value_or(wanted);
  if (check_mark) check_mark->set_checked(now);
}

TrayItems set_up_tray(Shell& shell, TrayActions actions) {
  const UiLanguage language = ui_language(shell.preferred_language());
  const bool autostart_on = shell.autostart_enabled().value_or(false);

  TraySpec spec;
  spec.id = std::string(kTrayIconId);
  spec.tooltip = tray_tooltip();
  spec.menu = tray_menu_entries(language, actions, autostart_on);
  spec.rgba = tray_icon_rgba();
  spec.icon_size = kTrayIconSize;

  auto items = shell.create_tray(
      spec, [actions = std::move(actions)](std::string_view id) { handle_tray_menu(actions, id); },
      [&shell] { toggle_main(shell); });
  TrayItems kept;
  if (auto it = items.find("update"); it != items.end()) kept.update_item = it->second;
  if (auto it = items.find("autostart"); it != items.end()) kept.autostart_item = it->second;
  for (const TrayMenuRow& row : kTrayMenu)
    if (auto it = items.find(std::string(row.id)); row.keys && it != items.end())
      kept.key_items.emplace(it->first, it->second);
  return kept;
}

void show_shortcut_keys(Shell& shell, const TrayItems& items) {
  for (const TrayMenuRow& row : kTrayMenu)
    if (auto it = items.key_items.find(row.id); row.keys && it != items.key_items.end())
      it->second->set_key_text(shown_keys(*row.keys));
  shell.set_tray_tooltip(tray_tooltip(shown_keys(kTooltipKeys)));
}

}  // namespace amb
