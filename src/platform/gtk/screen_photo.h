// Photographs part of an X screen.
#pragma once

#include <string>

#include "core/result.h"
#include "core/rgba_image.h"
#include "platform/shell.h"

namespace amb {

// The pixels inside `area` (physical pixels) of the root window of `display_name`, as RGBA with
// alpha 255. Opens a connection of its own, so it may run on any thread. Parts of `area` outside
// the screen are cut off; nothing left fails with "no monitor".
Result<RgbaImage> photograph_screen(const std::string& display_name, const ScreenRect& area);

}  // namespace amb
