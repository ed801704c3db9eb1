// Commands the shell itself offers to pages (the policy grants them narrowly).
#pragma once

#include "app/dispatcher.h"
#include "platform/shell.h"

namespace amb {

void register_shell_commands(Dispatcher& dispatcher, Shell& shell);

}  // namespace amb
