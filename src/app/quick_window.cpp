#include "app/quick_window.h"

#include <cstdint>
#include <mutex>

#include "app/service_page_commands.h"
#include "app/shortcuts.h"
#include "core/caller.h"
#include "platform/freedesktop/monitor_choice.h"

namespace amb {

WindowSpec quick_window_spec(UiLanguage language) {
  WindowSpec spec;
  spec.label = std::string(kQuickLabel);
  spec.url = "quick.html";
  spec.title = language == UiLanguage::german ? "Ambrisa Schnellfrage" : "Ambrisa quick ask";
  spec.width = 680;
  spec.height = 156;
  spec.visible = false;
  spec.resizable = false;
  spec.frame = Frame::undecorated;  // the page draws its own bar and drags the window by it
  spec.taskbar = Taskbar::skipped;
  spec.stacking = Stacking::always_on_top;
  spec.file_drop = FileDrop::to_page;  // dropped pictures must reach the page as DOM drops
  spec.background = "#0d0e0e";         // the page's own colour, so showing never flashes white
  spec.web_process = WebProcess::shared_by_own_pages;
  return spec;
}

ScreenPoint quick_window_position(const ScreenRect& monitor, int window_width) {
  // int32_t: the arithmetic is fixed at 32 bits whatever int is; C++ division truncates
  // toward zero, which matters for monitors narrower than the window.
  const auto x =
      static_cast<std::int32_t>(monitor.x) +
      (static_cast<std::int32_t>(monitor.width) - static_cast<std::int32_t>(window_width)) / 2;
  const auto y =
      static_cast<std::int32_t>(monitor.y) + static_cast<std::int32_t>(monitor.height) / 4;
  return {x, y};
}

void show_quick(Shell& shell) {
  if (!shell.has_window(kQuickLabel)) return;
  const Result<ScreenPoint> pointer = shell.pointer_position();
  std::optional<MonitorInfo> monitor;
  if (pointer && shell.pointer_is_stale())
    monitor = choose_monitor(std::nullopt, shell.last_focused_window(), shell.monitors());
  else if (pointer)
    monitor = monitor_containing(pointer.value(), shell.monitors());
  if (monitor) {
    const auto bounds = shell.outer_bounds(kQuickLabel);
    const int width = bounds ? bounds->width : kQuickFallbackWidth;
    const ScreenPoint at = quick_window_position(monitor->area, width);
    shell.move_window(kQuickLabel, at.x, at.y);
  }
  shell.show(kQuickLabel);
  shell.focus(kQuickLabel);
  shell.eval(kQuickLabel, kQuickShownHook);
}

void hide_quick(Shell& shell) { shell.hide(kQuickLabel); }

void toggle_quick(Shell& shell) {
  if (shell.is_visible(kQuickLabel).value_or(false))
    hide_quick(shell);
  else
    show_quick(shell);
}

void return_to_quick(Shell& shell, AppState& state, std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(state.mutex);
    state.quick_back_from_capture = now;
  }
  show_quick(shell);
}

void quick_focus_lost(Shell& shell, AppState& state, std::chrono::steady_clock::time_point now) {
  bool capturing = false;
  bool just_back = false;
  {
    std::lock_guard lock(state.mutex);
    capturing = state.capturing;
    if (!capturing && state.quick_back_from_capture) {
      just_back = now - *state.quick_back_from_capture < kQuickReturnGrace;
      state.quick_back_from_capture.reset();
    }
  }
  // The capture session hides this window itself and brings it back when it is done.
  if (capturing) return;
  // Hidden meanwhile (Escape, the shortcut, a hand-off): the focus went with it, and stays gone.
  const bool visible = shell.is_visible(kQuickLabel).value_or(false);
  if (just_back && visible)
    shell.focus(kQuickLabel);
  else
    hide_quick(shell);
}

nlohmann::ordered_json quick_info(UiLanguage language) {
  nlohmann::ordered_json info;
  info["capture"] = true;
  // The text stays the same when the shortcut could not be registered: it names the key.
  info["shortcut"] = shown_keys(ShortcutAction::toggle_quick);
  info["german"] = language == UiLanguage::german;
  return info;
}

void register_quick_window_commands(Dispatcher& dispatcher, Shell& shell) {
  dispatcher.add({"quick_info", {}, [&shell](const BridgeCall& call) {
                    call.reply->resolve(quick_info(ui_language(shell.preferred_language())));
                  }});
  dispatcher.add({"quick_close", {}, [&shell](const BridgeCall& call) {
                    if (window_check(call.caller, kQuickLabel)) hide_quick(shell);
                    call.reply->resolve(nullptr);
                  }});
}

}  // namespace amb
