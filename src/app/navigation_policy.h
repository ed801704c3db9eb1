// Where a navigation in one of the program's windows may go, and which addresses may leave the
// program for another one.
#pragma once

#include <string_view>

#include "core/url.h"
#include "platform/shell.h"

namespace amb {

// The top-level table: what the main frame does with an address.
enum class NavDecision { load, route_deep_link, open_externally };
NavDecision navigation_decision(std::string_view address);

// Web, mail and telephone addresses may go to the desktop's default handler. Anything else (a
// local file, an arbitrary scheme handler) is never handed over from a web page.
bool may_open_externally(std::string_view address);

// What to do with one request:
//   load            let it happen in the window
//   block           drop it silently (a frame or a script asked without the user)
//   refuse          drop it and say so: the address may not leave the program
//   route_deep_link the program's own link
//   open_externally hand it to the default handler
// The service's own page in the main window may act without a user gesture (a chat page opens
// links after an await); every other page needs the user's click or key.
enum class NavOutcome { load, block, refuse, route_deep_link, open_externally };
NavOutcome decide_navigation(const NavigationRequest& request, const Origin& service);

}  // namespace amb
