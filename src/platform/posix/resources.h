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

}  // namespace amb
