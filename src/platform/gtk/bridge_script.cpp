#include "platform/gtk/bridge_script.h"

namespace amb {

std::string bridge_script(std::string_view secret) {
  // Arguments and results travel as JSON text, never as code to run.
  std::string script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const secret = "@SECRET@";
  const toError = (e) => new Error(typeof e === "string" ? e : (e && e.message) || String(e));
  const invoke = (command, args) => {
    if (typeof command !== "string") return Promise.reject(new Error("bad message"));
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? null : args);
    } catch (e) {
      return Promise.reject(toError(e));
    }
    return post({ secret, command, args: payload }).then(
      (reply) => JSON.parse(reply),
      (e) => { throw toError(e); });
  };
  Object.defineProperty(window, "AmbrisaDesktop", {
    value: Object.freeze({ invoke }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
  auto replace = [&](std::string_view key, std::string_view value) {
    script.replace(script.find(key), key.size(), value);
  };
  replace("@HANDLER@", kBridgeHandlerName);
  replace("@SECRET@", secret);
  return script;
}

}  // namespace amb
