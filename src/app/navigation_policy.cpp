#include "app/navigation_policy.h"

#include "core/config.h"
#include "core/url.h"

namespace amb {

NavDecision navigation_decision(std::string_view address) {
  // Whatever we cannot read stays out of the window; the desktop decides what to do with it.
  const auto url = parse_url(address);
  if (!url) return NavDecision::open_externally;

  const std::string& scheme = url->scheme;
  if (scheme == config::kAssetScheme) return NavDecision::load;
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "https") {
    return NavDecision::load;
  }
  // Plain http only for our own reserved name, which no outside server can answer.
  if (scheme == "http" && url->host == config::kAssetHost) return NavDecision::load;
  if (scheme == config::kDeepLinkScheme) return NavDecision::route_deep_link;
  return NavDecision::open_externally;
}

}  // namespace amb
