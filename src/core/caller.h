// Who is calling a native command: the window and the page it currently shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace amb {

struct Caller {
  std::string label;
  std::optional<std::string> url;  // the calling page's current address, if readable
};

// A page we ship ourselves: the asset scheme, or http/https on the reserved asset host.
bool is_embedded_page(std::string_view url);

// The hosted service over https at exactly its host and port, any path.
bool is_service_page(std::string_view url, const Origin& service);

// The caller is the window with this label and is showing one of our own pages.
bool window_check(const Caller& caller, std::string_view label);

// The caller is the main window showing the hosted service.
bool service_page_check(const Caller& caller, const Origin& service);

}  // namespace amb
