// The main window: how it is built, and the operations the tray, shortcuts and links use.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/window_labels.h"
#include "platform/shell.h"

namespace amb {

// "index.html", or "index.html#<path>" when the first start link gives a path.
std::string start_address(std::span<const std::string> start_links);

WindowSpec main_window_spec(std::string start_address, bool visible);

// Un-minimise, show, focus, in this order; each failure ignored; nothing when absent.
void bring_up_main(Shell& shell);
// Hide when visible and focused, else bring up. A failed query counts as "no".
void toggle_main(Shell& shell);
// Load the address (when the window exists and the address parses), then bring up in any case.
void navigate_main(Shell& shell, std::string_view address);

}  // namespace amb
