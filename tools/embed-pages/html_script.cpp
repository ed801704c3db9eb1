#include "html_script.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace embed {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Offsets of every "<name" that starts an element of that name (not "<scripts" or "<styled").
std::vector<std::size_t> element_starts(const std::string& lowered, std::string_view name) {
  std::vector<std::size_t> starts;
  const std::string open = "<" + std::string(name);
  for (std::size_t at = lowered.find(open); at != std::string::npos; at = lowered.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= lowered.size()) {
      starts.push_back(at);
      continue;
    }
    const char c = lowered[after];
    if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) starts.push_back(at);
  }
  return starts;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

}  // namespace

ScriptTag find_page_script(std::string_view html) {
  const std::string lowered = lower(html);
  const std::vector<std::size_t> starts = element_starts(lowered, "script");
  if (starts.empty()) throw std::runtime_error("page has no <script src=\"NAME.js\"></script>");
  if (starts.size() > 1) {
    throw std::runtime_error("page has " + std::to_string(starts.size()) +
                             " <script> elements; exactly one is allowed");
  }
  const std::size_t at = starts.front();
  const std::size_t close = lowered.find('>', at);
  if (close == std::string::npos) throw std::runtime_error("<script> tag is not closed");

  // Accept exactly `<script src="NAME">`, with any whitespace around the attribute.
  const std::string_view tag = std::string_view(lowered).substr(at, close + 1 - at);
  const std::string_view expected_form = "expected exactly <script src=\"NAME.js\"></script>";
  std::size_t pos = std::string_view("<script").size();
  auto skip_space = [&] {
    while (pos < tag.size() && std::isspace(static_cast<unsigned char>(tag[pos]))) ++pos;
  };
  skip_space();
  if (tag.substr(pos, 5) != "src=\"") {
    throw std::runtime_error("script tag " + std::string(html.substr(at, close + 1 - at)) +
                             " has no leading src attribute; " + std::string(expected_form));
  }
  pos += 5;
  const std::size_t value_end = tag.find('"', pos);
  if (value_end == std::string_view::npos) throw std::runtime_error("script src value is not closed");
  ScriptTag result;
  result.file_name = std::string(html.substr(at + pos, value_end - pos));  // original case
  result.src_end = at + value_end + 1;
  pos = value_end + 1;
  skip_space();
  if (pos != tag.size() - 1) {
    throw std::runtime_error("script tag " + std::string(html.substr(at, close + 1 - at)) +
                             " has more than a src attribute (the integrity attribute is added here); " +
                             std::string(expected_form));
  }
  if (lowered.compare(close + 1, 9, "</script>") != 0) {
    throw std::runtime_error("script element for " + result.file_name +
                             " has inline content; " + std::string(expected_form));
  }

  std::string_view name = result.file_name;
  if (name.starts_with("./")) name.remove_prefix(2);
  if (!is_plain_file_name(name) || !name.ends_with(".js")) {
    throw std::runtime_error("script src \"" + result.file_name +
                             "\" must name a .js file in the same folder");
  }
  result.file_name = std::string(name);
  return result;
}

void check_style_nonces(std::string_view html, std::string_view placeholder) {
  const std::string lowered = lower(html);
  const std::string wanted = "nonce=\"" + std::string(placeholder) + "\"";
  for (std::size_t at : element_starts(lowered, "style")) {
    const std::size_t close = html.find('>', at);
    const std::string_view tag = html.substr(at, close == std::string_view::npos ? close : close + 1 - at);
    if (tag.find(wanted) == std::string_view::npos) {
      throw std::runtime_error("<style> element without " + wanted + ": " + std::string(tag));
    }
  }
}

std::string add_integrity(std::string_view html, const ScriptTag& tag, std::string_view hash_b64) {
  std::string out;
  out.reserve(html.size() + hash_b64.size() + 32);
  out.append(html.substr(0, tag.src_end));
  out.append(" integrity=\"sha256-").append(hash_b64).append("\"");
  out.append(html.substr(tag.src_end));
  return out;
}

}  // namespace embed
