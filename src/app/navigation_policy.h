// Where a top-level navigation of the main window may go.
#pragma once

#include <string_view>

namespace amb {

enum class NavDecision { load, route_deep_link, open_externally };

NavDecision navigation_decision(std::string_view address);

}  // namespace amb
