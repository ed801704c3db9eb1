#include "update/endpoint.h"

#include <utility>

namespace amb {

std::string fill_endpoint(std::string_view endpoint, std::string_view running_version) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", running_version},
      {"target", kUpdateTarget},
      {"arch", kUpdateArch},
      {"bundle_type", kUpdateBundleType},
  };
  // Percent-encoding may write its hex digits in either case.
  const std::pair<std::string_view, std::string_view> braces[] = {
      {"{{", "}}"}, {"%7B%7B", "%7D%7D"}, {"%7b%7b", "%7d%7d"}};

  std::string out;
  size_t i = 0;
  while (i < endpoint.size()) {
    const std::string_view rest = endpoint.substr(i);
    size_t matched = 0;
    for (const auto& [name, value] : names) {
      for (const auto& [open, close] : braces) {
        const std::string placeholder = std::string(open) + std::string(name) + std::string(close);
        if (rest.starts_with(placeholder)) {
          out += value;
          matched = placeholder.size();
          break;
        }
      }
      if (matched) break;
    }
    if (matched) {
      i += matched;
    } else {
      out += endpoint[i++];
    }
  }
  return out;
}

}  // namespace amb
