// The desktop entry the program writes for its own link scheme in the user's applications
// folder, when no package has installed one for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

// The entry's whole text for `program`: "Exec=<program, quoted> %u", the icon, the link scheme.
// Fails for a path an entry cannot name: one that is not UTF-8 text, or that holds a control
// character other than tab, line feed and carriage return (which are escaped).
Result<std::string> link_handler_entry(const std::filesystem::path& program);

// True when `text` is exactly an entry link_handler_entry wrote (for whichever program): one the
// user or another program has changed is not ours to remove.
bool is_own_link_handler_entry(std::string_view text);

}  // namespace amb
