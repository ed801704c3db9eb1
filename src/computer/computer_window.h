// The Computer window: the workspace page in a window of its own, opened on demand from the tray,
// from the program's links and when a capture it asked for ends.
#pragma once

#include "platform/shell.h"

namespace amb {

WindowSpec computer_window_spec();

// Restores, shows and focuses the window, creating it first when it does not exist; failures
// are ignored.
void open_computer_window(Shell& shell);

// A capture that the window asked for has ended: bring the window back and let its page fetch
// the pictures.
void return_to_computer_window(Shell& shell);

}  // namespace amb
