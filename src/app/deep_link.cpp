#include "app/deep_link.h"

#include <algorithm>

#include "core/config.h"
#include "core/url.h"

namespace amb {
namespace {

constexpr std::size_t kMaxPathBytes = 200;

bool is_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-';
}

// The path ends up in the main page's router, so only plain segment names get through.
bool is_safe_path(std::string_view s) {
  return s.size() <= kMaxPathBytes && s.size() != 1 && s.starts_with('/') &&
         s.find("//") == std::string_view::npos && s.find("..") == std::string_view::npos &&
         std::all_of(s.begin(), s.end(), is_path_char);
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<Url> parse_program_link(std::string_view link) {
  auto url = parse_url(link);
  if (!url || url->scheme != config::kDeepLinkScheme) return std::nullopt;
  return url;
}

}  // namespace

bool is_deep_link(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  return std::equal(scheme.begin(), scheme.end(), config::kDeepLinkScheme.begin(),
                    config::kDeepLinkScheme.end(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

std::optional<std::string> deep_link_path(std::string_view link) {
  const auto url = parse_program_link(link);
  if (!url) {
    // Garbled, yet meant for us: the chat page, as a start with such a link lands there too.
    if (is_deep_link(link)) return std::string(config::kChatPath);
    return std::nullopt;
  }

  // "ambrisa://settings" puts the first segment in the host; it is part of the path for us.
  std::string s = "/" + url->host.value_or("") + url->path;
  while (s.ends_with('/')) s.pop_back();

  if (s.empty() || !is_safe_path(s)) return std::string(config::kChatPath);
  return s;
}

LinkTarget link_target(std::string_view link) {
  const auto url = parse_program_link(link);
  if (url && url->host == "ask") return LinkTarget::quick;
  if (url && url->host == "computer") return LinkTarget::computer;
  return LinkTarget::main;
}

bool is_program_link(std::string_view arg) {
  // Case-sensitive on purpose: it only decides whether a second start raises the main window.
  return arg.size() >= config::kDeepLinkScheme.size() + 1 &&
         arg.starts_with(config::kDeepLinkScheme) && arg[config::kDeepLinkScheme.size()] == ':';
}

}  // namespace amb
