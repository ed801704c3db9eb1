// Which window, showing which page, may call which native command.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/url.h"

namespace amb {

// The shell's own command for dragging a frameless window.
inline constexpr std::string_view kWindowDragCommand = "window_start_drag";

// The pages a window of ours is trusted with: its own embedded page, served from our own scheme
// (the start page for `main`), and in `main` also the service's pages. Native hooks of a window
// run only while it shows one of them.
bool trusted_page(std::string_view window_label, std::string_view page_url, const Origin& service);

// Names are exact and case-sensitive. A missing or unparsable page address is never allowed.
bool allowed(std::string_view command, std::string_view window_label,
             std::optional<std::string_view> page_url, const Origin& service);

// Every command the policy names, so the dispatcher can check it handles exactly these.
std::vector<std::string_view> policy_commands();

}  // namespace amb
