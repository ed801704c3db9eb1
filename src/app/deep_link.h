// Turning "ambrisa:" links into in-app paths, and deciding which window a link is for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amb {

// The in-app path a link opens, or nullopt when the link is not one of ours.
// Anything suspicious falls back to "/chat" rather than being passed on, and so does a link of
// ours that does not parse at all.
std::optional<std::string> deep_link_path(std::string_view link);

// Whether a text is a link of the program's scheme (in any letter case), well-formed or not.
bool is_deep_link(std::string_view text);

enum class LinkTarget { quick, computer, main };

// Where a link arriving while the program runs is routed.
LinkTarget link_target(std::string_view link);

// Whether a command-line argument is one of our links.
bool is_program_link(std::string_view arg);

}  // namespace amb
