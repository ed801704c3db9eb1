#include "app/window_drag_command.h"

#include "app/access_policy.h"
#include "core/window_labels.h"

namespace amb {

void register_window_drag_command(Dispatcher& dispatcher, Shell& shell) {
  // Lets the undecorated quick window be moved from a drag region of its page.
  dispatcher.add({std::string(kWindowDragCommand), {}, [&shell](const BridgeCall& call) {
                    if (window_check(call.caller, kQuickLabel)) shell.start_drag(call.caller.label);
                    call.reply->resolve(nullptr);
                  }});
}

}  // namespace amb
