// Rules of the desktop portals' D-Bus protocol that need no bus: the names a portal predicts for
// its request and session objects, the key combination in the portal's words, and where a
// monitor lies in a picture of the whole desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ui_language.h"
#include "platform/shell.h"

namespace amb {

// GTK's accelerator ("<Control><Alt>space") as a portal's preferred trigger ("CTRL+ALT+space"):
// modifiers CTRL, ALT, SHIFT, LOGO in that order, then the key's keysym name as written.
// nullopt for a text that names no key or a modifier the portal has no word for.
std::optional<std::string> portal_trigger(std::string_view accelerator);

// The object path where the portal puts the Request (or Session) that a call with `token` makes,
// for the caller known on the bus as `unique_name` (":1.42" becomes "1_42"). A caller subscribes
// to the Response signal there before calling, or an immediate answer is lost.
std::string portal_request_path(std::string_view unique_name, std::string_view token);
std::string portal_session_path(std::string_view unique_name, std::string_view token);

// Whether `token` may be a handle token: the portal puts it into an object path as it is, so
// only ASCII letters, digits and "_" will do.
bool valid_portal_token(std::string_view token);

// A member of a portal's answer as far as the rules below need it: its D-Bus type signature and,
// when that type is a string kind (s, o or g), its text.
struct PortalValue {
  std::string type;
  std::string text;
};

// The session a CreateSession answer names: its session_handle member, which portals send typed
// `s` or `o`, or `predicted` (the path the session token gives) when the answer has no such
// member, an empty one or one of another type.
std::string answered_session_handle(const std::optional<PortalValue>& session_handle,
                                    std::string_view predicted);

// The pixels of `monitor` in a picture of the whole desktop `layout` (both in the coordinates the
// monitors are given in) that is `picture_width` x `picture_height` pixels. The desktop draws the
// picture at one scale for all monitors, so picture width over layout width scales every edge;
// the result is rounded to whole pixels and clipped to the picture. nullopt when nothing of the
// monitor is inside.
std::optional<ScreenRect> monitor_in_picture(int picture_width, int picture_height,
                                             const ScreenRect& layout, const ScreenRect& monitor);

// The smallest rectangle holding every monitor; an empty one for no monitors.
ScreenRect desktop_layout(const std::vector<MonitorInfo>& monitors);

// What came of asking the desktop for a screenshot: the picture, the desktop's or the user's
// refusal (the portal's response 1), or anything else: another response (2 covers both a
// backend's failure and a permission the portal itself withheld), an error or no answer in time.
enum class ScreenshotOutcome { taken, refused, failed };
ScreenshotOutcome screenshot_outcome(unsigned response, bool timed_out_or_failed);

// The notification about a screenshot that was refused or failed, in the UI language.
NotificationText screenshot_trouble_text(ScreenshotOutcome outcome, UiLanguage language);

// What lstat (and statx) tell of the file a screenshot answer names. Times in nanoseconds of the
// real-time clock; `born` only where the file system records it.
struct ScreenshotFile {
  bool regular = false;  // a regular file itself, not a link to one
  std::optional<std::int64_t> born_ns;
  std::int64_t changed_ns = 0;
};

// Whether the program may remove that file once read: only a regular file the desktop made for
// this request, that is, born (or, where birth is not recorded, last changed) no earlier than
// `requested_ns`, the coarse real-time clock the kernel stamps files with, read before asking.
// Anything else (a link, a device, a file the user had before) is left alone.
bool screenshot_file_removable(const ScreenshotFile& file, std::int64_t requested_ns);

}  // namespace amb
