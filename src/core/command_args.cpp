#include "core/command_args.h"

namespace amb {
namespace {

bool fits(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::text:
      return value.is_string();
    case ArgType::text_or_null:
      return value.is_string() || value.is_null();
    case ArgType::boolean:
      return value.is_boolean();
    case ArgType::number:
      return value.is_number();
    case ArgType::any:
      return true;
    case ArgType::text_list:
      if (!value.is_array()) return false;
      for (const auto& item : value)
        if (!item.is_string()) return false;
      return true;
  }
  return false;
}

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::text:
      return "a text";
    case ArgType::text_or_null:
      return "a text or null";
    case ArgType::boolean:
      return "a boolean";
    case ArgType::number:
      return "a number";
    case ArgType::text_list:
      return "a list of texts";
    case ArgType::any:
      return "a value";
  }
  return "a value";
}

}  // namespace

std::optional<std::string> check_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const nlohmann::json& args) {
  const std::string where = "command " + std::string(command);
  if (!args.is_null() && !args.is_object()) return where + ": the arguments must be an object";
  for (const ArgSpec& spec : specs) {
    const std::string key(spec.key);
    if (args.is_null() || !args.contains(key)) {
      if (spec.type == ArgType::text_or_null) continue;
      return where + ": missing argument '" + key + "'";
    }
    if (!fits(args.at(key), spec.type))
      return where + ": argument '" + key + "' must be " + std::string(type_name(spec.type));
  }
  return std::nullopt;
}

std::optional<std::string> text_or_null(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace amb
