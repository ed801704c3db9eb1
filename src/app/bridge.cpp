#include "app/bridge.h"

#include "app/access_policy.h"

namespace amb {

void handle_bridge_call(const Dispatcher& dispatcher, const Origin& service,
                        const BridgeCall& call) {
  std::optional<std::string_view> url;
  if (call.caller.url) url = *call.caller.url;
  if (!allowed(call.command, call.caller.label, url, service)) {
    // An unknown name is refused by the policy too; say which, for the page's developer.
    if (!dispatcher.has(call.command))
      call.reply->reject("unknown command: " + call.command);
    else
      call.reply->reject(std::string(kRefusedByPolicy));
    return;
  }
  if (!dispatcher.dispatch(call)) call.reply->reject("unknown command: " + call.command);
}

}  // namespace amb
