/*
 * Leaves the test channel out: callers always get nullptr.
 */
#include "platform/gtk/test_control.h"

namespace amb {

std::unique_ptr<TestControl> TestControl::start_if_requested(GtkShell&) { return nullptr; }

}  // namespace amb
