// The native side of every page-bridge call: access policy first, then the dispatcher.
#pragma once

#include "core/bridge_call.h"
#include "core/dispatcher.h"
#include "core/url.h"

namespace amb {

inline constexpr std::string_view kRefusedByPolicy = "not allowed";

// Answers the call in every case: the handler's outcome, a refusal by the access policy, or an
// unknown command.
void handle_bridge_call(const Dispatcher& dispatcher, const Origin& service,
                        const BridgeCall& call);

}  // namespace amb
