// The command that lets the undecorated quick window be dragged from its page.
#pragma once

#include "core/dispatcher.h"
#include "platform/shell.h"

namespace amb {

void register_window_drag_command(Dispatcher& dispatcher, Shell& shell);

}  // namespace amb
