// A deliberately small URL parser: just enough to tell where an address points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amb {

struct Url {
  std::string scheme;                 // lower-cased
  std::optional<std::string> host;    // present when the address has an authority ("//"); may be ""
  std::optional<int> port;            // explicit port only
  std::string path, query, fragment;  // query/fragment without '?'/'#'

  // The explicit port, else 443 for https, 80 for http, -1 otherwise.
  int effective_port() const;
};

// nullopt when the text is not a well-formed absolute address.
std::optional<Url> parse_url(std::string_view text);

// Scheme, host and effective port, e.g. "https://127.0.0.1:47443".
struct Origin {
  std::string scheme, host;
  int port;
  std::string to_string() const;
};

// Accepts http/https only, with a non-empty host and no path except "" or "/".
std::optional<Origin> parse_origin(std::string_view text);

// The chat service's origin: parse_origin, https only. Pages are trusted by their https origin,
// so a program built for an http service would have a bridge that answers nothing.
std::optional<Origin> parse_service_origin(std::string_view text);

// Scheme, host and effective port all equal.
bool same_origin(const Url& url, const Origin& origin);

}  // namespace amb
