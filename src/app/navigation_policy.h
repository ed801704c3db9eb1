// Where a navigation in one of the program's windows may go, and which addresses may leave the
// program for another one.
#pragma once

#include <string_view>

#include "core/url.h"
#include "platform/shell.h"

namespace amb {

// What the main frame of the window `label` does with an address. The main window shows the
// service and the web; the windows of our own pages show only our own pages.
enum class NavDecision { load, route_deep_link, open_externally };
NavDecision navigation_decision(std::string_view label, std::string_view address);

// Web, mail and telephone addresses may go to the desktop's default handler. Anything else (a
// local file, an arbitrary scheme handler) is never handed over from a web page.
bool may_open_externally(std::string_view address);

// What to do with one request:
//   load            let it happen in the window
//   block           drop it silently (a frame or a script asked without the user)
//   refuse          drop it and say so: the address may not leave the program
//   route_deep_link the program's own link
//   open_externally hand it to the default handler
// Only the user's own click or key (WebKit's user gesture, which no script can fake) may send an
// address out of the program, with one exception: the service's chat page in the main window
// opens links after an await. That holds only when the request is known to come from the
// service's own document, not from a frame of another site inside it.
enum class NavOutcome { load, block, refuse, route_deep_link, open_externally };
NavOutcome decide_navigation(const NavigationRequest& request, const Origin& service);

}  // namespace amb
