#include "core/url.h"

#include <algorithm>

namespace amb {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

// Browsers silently strip or rewrite these; refusing them keeps our reading of an address
// from differing from the engine's.
bool is_forbidden(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || c == ' ' || c == '\\';
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Empty means "no port"; anything other than digits in range is an error.
bool parse_port(std::string_view s, std::optional<int>& port) {
  if (s.empty()) return true;
  int value = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;  // also stops overflow on long digit runs
  }
  port = value;
  return true;
}

// Host names of these schemes are case-insensitive; other schemes may give case meaning.
bool lowers_host(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "file";
}

bool parse_authority(std::string_view authority, Url& url) {
  // Userinfo never identifies the server; only the part after the last '@' does.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!parse_port(port, url.port)) return false;
  url.host = lowers_host(url.scheme) ? lower(host) : std::string(host);
  return true;
}

}  // namespace

int Url::effective_port() const {
  if (port) return *port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

std::optional<Url> parse_url(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), is_forbidden)) return std::nullopt;

  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon))) return std::nullopt;

  Url url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (!parse_authority(rest.substr(0, slash), url)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  url.path = rest;
  return url;
}

std::string Origin::to_string() const {
  const bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  std::string out = scheme + "://" + host;
  if (!default_port) out += ":" + std::to_string(port);
  return out;
}

std::optional<Origin> parse_origin(std::string_view text) {
  // The parser drops userinfo and empty "?"/"#" silently; an origin setting must not carry them.
  if (text.find_first_of("@?#") != std::string_view::npos) return std::nullopt;
  const auto url = parse_url(text);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  if (!url->host || url->host->empty()) return std::nullopt;
  if (!url->path.empty() && url->path != "/") return std::nullopt;
  return Origin{url->scheme, *url->host, url->effective_port()};
}

std::optional<Origin> parse_service_origin(std::string_view text) {
  auto origin = parse_origin(text);
  if (!origin || origin->scheme != "https") return std::nullopt;
  return origin;
}

bool same_origin(const Url& url, const Origin& origin) {
  return url.scheme == origin.scheme && url.host && *url.host == origin.host &&
         url.effective_port() == origin.port;
}

}  // namespace amb
