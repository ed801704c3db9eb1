// Commands the service's chat page may call.
#pragma once

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "update/update_state.h"

namespace amb {

inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kQuickShortcut = "Ctrl+Alt+Space";

// The answer of desktop_info, keys in their fixed order.
nlohmann::ordered_json desktop_info(const UpdateState& update);

void register_service_commands(Dispatcher& dispatcher, const UpdateState& update);

}  // namespace amb
