// The quick-ask popup: how it is built, where it appears, when it goes away, and its two small
// commands. Everything on the show/hide/toggle paths is best effort.
#pragma once

#include <string_view>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/ui_language.h"
#include "core/window_labels.h"
#include "platform/shell.h"

namespace amb {

inline constexpr std::string_view kQuickShownHook = "window.__quickShown && window.__quickShown()";
// Used for centring when the window's own width cannot be read.
inline constexpr int kQuickFallbackWidth = 680;

// Built once, hidden, by the setup step. `language`: the UI language at start-up (the title).
WindowSpec quick_window_spec(UiLanguage language);

// Centred horizontally on the monitor, top edge a quarter of its height down; physical pixels,
// divisions on 32-bit integers truncating toward zero.
ScreenPoint quick_window_position(const ScreenRect& monitor, int window_width);

// Places the window on the monitor under the pointer (keeping its last place when that is
// unknown), shows it, focuses it and tells its page. Nothing when the window does not exist.
void show_quick(Shell& shell);
void hide_quick(Shell& shell);
// The global shortcut's action: hide when visible, otherwise show (also when the query fails).
void toggle_quick(Shell& shell);

// Shows the window again after a capture (show_quick), noting when.
void return_to_quick(Shell& shell, AppState& state, std::chrono::steady_clock::time_point now);

// The window lost the focus: hide it, unless a capture session runs (then it must stay). Also
// not when the focus goes within kQuickReturnGrace of return_to_quick: the window manager may
// still be handing the focus on from the overlay that has just closed, to the window that had
// it before the capture. The window takes it back, once, unless it was hidden meanwhile.
inline constexpr std::chrono::milliseconds kQuickReturnGrace{1000};
void quick_focus_lost(Shell& shell, AppState& state, std::chrono::steady_clock::time_point now);

// {"capture", "shortcut", "german"} in this order; `language` is the UI language right now.
nlohmann::ordered_json quick_info(UiLanguage language);

// quick_info and quick_close.
void register_quick_window_commands(Dispatcher& dispatcher, Shell& shell);

}  // namespace amb
