#include "app/shell_commands.h"

#include "app/access_policy.h"

namespace amb {

void register_shell_commands(Dispatcher& dispatcher, Shell& shell) {
  // Lets the undecorated quick window be moved from a drag region of its page.
  dispatcher.add({std::string(kWindowDragCommand), {}, [&shell](const BridgeCall& call) {
                    if (window_check(call.caller, "quick")) shell.start_drag(call.caller.label);
                    call.reply->resolve(nullptr);
                  }});
}

}  // namespace amb
