// The whole desktop's picture through the desktop portal's Screenshot interface, for Wayland
// sessions, where an X11 client sees no native Wayland window's pixels.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/rgba_image.h"
#include "platform/shell.h"

namespace amb {

// Whether the session bus has a portal that takes screenshots; asked once per process.
bool portal_offers_screenshots();

struct DesktopPicture {
  Result<RgbaImage> picture = Result<RgbaImage>::fail("");
  bool denied = false;  // the desktop or the user refused: allowing it is up to the user
};

// Asks the portal, without any dialog of its own, for a picture of the whole desktop, reads the
// file it names and removes it (the user asked for regions, not for a saved screenshot). `part`
// gets the picture's size and answers the rectangle to keep, nullopt for "nothing fits" (the
// photograph fails with "no monitor"); the rest is never copied. Blocks the calling thread (never
// the UI thread) up to `timeout`.
using PicturePart = std::function<std::optional<ScreenRect>(int width, int height)>;
DesktopPicture portal_desktop_picture(const PicturePart& part, std::chrono::milliseconds timeout);

}  // namespace amb
