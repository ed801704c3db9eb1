#include "app/navigation_policy.h"

#include "core/caller.h"
#include "core/config.h"
#include "core/window_labels.h"

namespace amb {
namespace {

NavDecision main_window_decision(const Url& url) {
  const std::string& scheme = url.scheme;
  if (scheme == config::kAssetScheme) return NavDecision::load;
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "https") {
    return NavDecision::load;
  }
  // Plain http only for our own reserved name, which no outside server can answer.
  if (scheme == "http" && url.host == config::kAssetHost) return NavDecision::load;
  if (scheme == config::kDeepLinkScheme) return NavDecision::route_deep_link;
  return NavDecision::open_externally;
}

// The popup, the overlay and the Computer window hold rights no web page may borrow: they show
// our own pages and the blank page of a plain message, nothing else.
NavDecision local_window_decision(const Url& url) {
  if (url.scheme == config::kAssetScheme || url.scheme == "about") return NavDecision::load;
  if (url.scheme == config::kDeepLinkScheme) return NavDecision::route_deep_link;
  return NavDecision::open_externally;
}

}  // namespace

NavDecision navigation_decision(std::string_view label, std::string_view address) {
  // Whatever we cannot read stays out of the window; the desktop decides what to do with it.
  const auto url = parse_url(address);
  if (!url) return NavDecision::open_externally;
  return label == kMainLabel ? main_window_decision(*url) : local_window_decision(*url);
}

bool may_open_externally(std::string_view address) {
  const auto url = parse_url(address);
  if (!url) return false;
  const std::string& scheme = url->scheme;
  if (scheme == "http" || scheme == "https") return url->host && !url->host->empty();
  return scheme == "mailto" || scheme == "tel";
}

NavOutcome decide_navigation(const NavigationRequest& request, const Origin& service) {
  const bool main_window = request.label == kMainLabel;
  // Both the window's document and the one that asks must be the service's: a frame of another
  // site inside the chat page is judged by its own address.
  const bool service_asks = main_window && request.page_url &&
                            is_service_page(*request.page_url, service) && request.source_url &&
                            is_service_page(*request.source_url, service);
  const bool may_act = request.initiator == Initiator::user || service_asks;
  const auto hand_over = [&] {
    if (!may_open_externally(request.url)) return NavOutcome::refuse;
    return may_act ? NavOutcome::open_externally : NavOutcome::block;
  };

  if (request.kind == NavigationKind::new_window) return hand_over();
  switch (navigation_decision(request.label, request.url)) {
    case NavDecision::load:
      return NavOutcome::load;
    case NavDecision::route_deep_link:
      return may_act ? NavOutcome::route_deep_link : NavOutcome::block;
    case NavDecision::open_externally:
      // The table is for the main frame. Until WebKit knows a plain web address as the main
      // frame's, it may be a frame inside the chat page, which loads it there; the main frame's
      // own load is asked about again once its response arrives. Our own pages have no frames.
      if (main_window && request.frame == FrameScope::any) {
        const auto url = parse_url(request.url);
        if (url && url->scheme == "http") return NavOutcome::load;
      }
      return hand_over();
  }
  return NavOutcome::block;
}

}  // namespace amb
