#pragma once

#include <span>
#include <string_view>

namespace amb {

struct StartOptions {
  bool hidden = false;
};

// Only the exact argument "--hidden" counts, wherever it stands.
inline StartOptions parse_start_options(std::span<const std::string_view> args) {
  StartOptions options;
  for (std::string_view arg : args)
    if (arg == "--hidden") options.hidden = true;
  return options;
}

}  // namespace amb
