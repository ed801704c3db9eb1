#include "core/caller.h"

#include "core/config.h"
#include "core/window_labels.h"

namespace amb {

bool is_embedded_page(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  // Our pages are served only from our own scheme; nothing of ours answers at the reserved host
  // over http(s), so an address there is someone else's and is trusted nowhere.
  return parsed->scheme == config::kAssetScheme;
}

bool is_service_page(std::string_view url, const Origin& service) {
  // Plain http never counts, even when the service itself is configured over http.
  const auto parsed = parse_url(url);
  return parsed && parsed->scheme == "https" && parsed->host == service.host &&
         parsed->effective_port() == service.port;
}

bool window_check(const Caller& caller, std::string_view label) {
  return caller.label == label && caller.url && is_embedded_page(*caller.url);
}

bool service_page_check(const Caller& caller, const Origin& service) {
  return caller.label == kMainLabel && caller.url && is_service_page(*caller.url, service);
}

}  // namespace amb
