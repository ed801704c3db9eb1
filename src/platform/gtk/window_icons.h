// The program's picture on every window it makes: the taskbar, the window switcher and the
// window manager's title bar read it from the window.
#pragma once

namespace amb {

// Hands the compiled-in icon sizes to GTK as every window's default icon list. Call once on the
// UI thread before the first window is made; a size that cannot be decoded is left out.
void set_default_window_icons();

}  // namespace amb
