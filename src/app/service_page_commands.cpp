#include "app/service_page_commands.h"

#include <memory>

#include "app/shortcuts.h"
#include "core/config.h"

namespace amb {

nlohmann::ordered_json desktop_info(const UpdateState& update, UpdateDelivery delivery) {
  nlohmann::ordered_json info;
  info["version"] = config::kVersion;
  info["platform"] = kPlatform;
  info["quick_shortcut"] = shown_keys(ShortcutAction::toggle_quick);
  info["capture"] = true;
  // Two owners' locks, taken one after the other inside the accessors, never together.
  if (auto version = update.available())
    info["update"] = *version;
  else
    info["update"] = nullptr;
  info["updating"] = update.updating();
  info["update_by"] = delivery == UpdateDelivery::package_manager ? "package_manager" : "self";
  return info;
}

void register_service_commands(Dispatcher& dispatcher, ServicePageContext context) {
  auto ctx = std::make_shared<const ServicePageContext>(std::move(context));

  dispatcher.add({"desktop_info", {}, [ctx](const BridgeCall& call) {
                    call.reply->resolve(desktop_info(ctx->update, ctx->delivery));
                  }});

  dispatcher.add({"desktop_notify",
                  {{"title", ArgType::text}, {"body", ArgType::text}},
                  [ctx](const BridgeCall& call) {
                    desktop_notify(ctx->shell, ctx->state, ctx->service, call.caller,
                                   call.args.at("title").get_ref<const std::string&>(),
                                   call.args.at("body").get_ref<const std::string&>(), ctx->now);
                    call.reply->resolve(nullptr);
                  }});

  dispatcher.add({"desktop_update", {}, [ctx](const BridgeCall& call) {
                    call.reply->resolve(nullptr);
                    if (!service_page_check(call.caller, ctx->service)) return;
                    if (!ctx->update.available()) return;
                    if (ctx->start_manual_update) ctx->start_manual_update();
                  }});
}

}  // namespace amb
