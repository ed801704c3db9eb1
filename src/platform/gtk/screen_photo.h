// Photographs part of the screen: through the X server, or in a Wayland session through the
// desktop portal.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "core/rgba_image.h"
#include "platform/freedesktop/portal_rules.h"
#include "platform/shell.h"

namespace amb {

// The pixels inside `area` (physical pixels) of the root window of `display_name`, as RGBA with
// alpha 255. Opens a connection of its own, so it may run on any thread. Parts of `area` outside
// the screen are cut off; nothing left fails with "no monitor". In a Wayland session whose portal
// takes screenshots, the area is cut out of the portal's picture of the whole desktop instead:
// the X server there sees none of the native Wayland windows.
Result<RgbaImage> photograph_screen(const std::string& display_name, const ScreenRect& area);

// Runs `handler` (on the photographing thread) each time the desktop refuses a screenshot, so
// that the user learns how to allow them, or fails to take one (screenshot_trouble_text says
// which in the UI language).
void on_screenshot_trouble(std::function<void(ScreenshotOutcome)> handler);

}  // namespace amb
