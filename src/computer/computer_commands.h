// The workspace's bridge commands: the one place that knows their names and argument shapes.
#pragma once

#include "core/dispatcher.h"

namespace amb {

class ComputerHost;

void register_computer_commands(Dispatcher& dispatcher, ComputerHost& host);

}  // namespace amb
