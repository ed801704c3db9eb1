// The whole desktop's picture through the desktop portal's Screenshot interface, for Wayland
// sessions, where an X11 client sees no native Wayland window's pixels.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/rgba_image.h"
#include "platform/freedesktop/portal_rules.h"
#include "platform/shell.h"

namespace amb {

// Whether the session bus has a portal that takes screenshots; asked once per process.
bool portal_offers_screenshots();

struct DesktopPicture {
  Result<RgbaImage> picture = Result<RgbaImage>::fail("");
  // refused: allowing it is up to the user; failed: no answer in time, or the desktop failed.
  // taken also when the picture could not be read: that is ours to say, not the desktop's.
  ScreenshotOutcome outcome = ScreenshotOutcome::failed;
};

// Asks the portal, without any dialog of its own, for a picture of the whole desktop, reads the
// file it names and removes it when the desktop made it for us (the user asked for regions, not
// for a saved screenshot). `part` gets the picture's size and answers the rectangle to keep,
// nullopt for "nothing fits" (the photograph fails with "no monitor"); the rest is never copied.
// Blocks the calling thread (never the UI thread) up to `timeout`, or until the program quits.
// The portal is spoken to from the UI thread's loop, so an answer that comes too late is still
// received there and freed.
using PicturePart = std::function<std::optional<ScreenRect>(int width, int height)>;
DesktopPicture portal_desktop_picture(const PicturePart& part, std::chrono::milliseconds timeout);

// Ends every wait for the portal's screenshot at once, and any later one before it starts: the
// program is quitting and its workers are being joined. Callable from any thread.
void abandon_portal_screenshots();

}  // namespace amb
