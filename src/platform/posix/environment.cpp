/*
 * Reads an environment variable as text, giving nullopt when it is unset or not valid UTF-8.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "core/utf8.h"

namespace amb {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace amb
