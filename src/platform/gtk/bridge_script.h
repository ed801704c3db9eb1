// The page side of the bridge, injected at document start into the top frame of every window.
#pragma once

#include <string>
#include <string_view>

namespace amb {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "ambrisaBridge";

// The script that defines the frozen global `AmbrisaDesktop` with `invoke(command, args)`.
// `secret` stays inside the script's closure: a frame or script without it can call nothing.
std::string bridge_script(std::string_view secret);

}  // namespace amb
