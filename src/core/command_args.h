// Declared argument shapes of bridge commands, checked before a handler runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace amb {

enum class ArgType { text, text_or_null, boolean, number, text_list, any };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Returns the rejection text when `args` does not fit `specs`, naming the argument and the
// command; nullopt when it fits. A text-or-null key may be missing. Missing arguments altogether
// (null) count as an empty object; any other non-object is refused.
std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const nlohmann::json& args);

// Reads a text-or-null argument that check_args accepted (missing counts as null).
std::optional<std::string> text_or_null(const nlohmann::json& args, std::string_view key);

}  // namespace amb
