// The program's resource folder: "resources" beside the executable, in the build folder and in
// an installed version alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace amb {

// "<folder of the running program>/resources/<relative>"; nullopt when the running program's
// own path cannot be read.
std::optional<std::filesystem::path> resource_path(std::string_view relative);

// A helper program installed beside the running program; nullopt as resource_path.
std::optional<std::filesystem::path> program_path(std::string_view name);

// The entry that confines an agent before it runs.
inline constexpr std::string_view kAgentEntry = "ambrisa-agent-entry";

}  // namespace amb
