#include "app/service_bridge.h"

#include "app/config.h"

namespace amb {

nlohmann::ordered_json desktop_info(const UpdateState& update) {
  nlohmann::ordered_json info;
  info["version"] = config::kVersion;
  info["platform"] = kPlatform;
  info["quick_shortcut"] = kQuickShortcut;
  info["capture"] = true;
  // Two owners' locks, taken one after the other inside the accessors, never together.
  if (auto version = update.available())
    info["update"] = *version;
  else
    info["update"] = nullptr;
  info["updating"] = update.updating();
  return info;
}

void register_service_commands(Dispatcher& dispatcher, const UpdateState& update) {
  dispatcher.add({"desktop_info", {}, [&update](const BridgeCall& call) {
                    call.reply->resolve(desktop_info(update));
                  }});
}

}  // namespace amb
