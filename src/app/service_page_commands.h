// Commands the service's chat page may call.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "app/desktop_notify.h"
#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/url.h"
#include "platform/shell.h"
#include "update/update_flow.h"
#include "update/update_state.h"

namespace amb {

inline constexpr std::string_view kPlatform = "linux";

// What the chat page's commands reach.
struct ServicePageContext {
  Shell& shell;
  AppState& state;
  const UpdateState& update;
  Origin service;
  SteadyClock now = [] { return std::chrono::steady_clock::now(); };
  // Starts the manual update flow (the one behind "Check for updates") on a background task and
  // returns at once. The update flow plugs itself in here; while it is empty, desktop_update
  // only answers.
  std::function<void()> start_manual_update = nullptr;
  UpdateDelivery delivery = UpdateDelivery::self;
};

// The answer of desktop_info, keys in their fixed order; "update_by" says who installs an
// update ("self", or "package_manager" for a copy a package manager owns).
nlohmann::ordered_json desktop_info(const UpdateState& update,
                                    UpdateDelivery delivery = UpdateDelivery::self);

// desktop_info, desktop_notify and desktop_update.
void register_service_commands(Dispatcher& dispatcher, ServicePageContext context);

}  // namespace amb
