// This process's environment variables, as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amb {

// The value of `name`; nullopt when it is not set or its value is no valid text (not UTF-8
// here, not UTF-16 on Windows), which counts as not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace amb
