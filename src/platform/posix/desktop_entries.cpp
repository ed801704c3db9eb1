#include "platform/posix/desktop_entries.h"

#include <optional>

#include "core/config.h"

namespace amb {
namespace {

constexpr std::string_view kExecKey = "\nExec=";
constexpr std::string_view kExecEnd = "\" %u\n";

// Quotes a path for a desktop entry's Exec key: inside double quotes, the characters `"`, `` ` ``,
// `$` and `\` are escaped with a backslash, and the key's own escaping doubles each backslash.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\')
      out += "\\\\\\\\";  // Exec's "\\", written with the key's own escaping
    else if (c == '"' || c == '`' || c == '$')
      out += std::string("\\\\") + c;
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out + "\"";
}

// The program an Exec value written by exec_quoted names; nullopt when the value is not of that
// form. Only needs to be right for what exec_quoted writes: the caller writes the entry again
// from the answer and compares.
std::optional<std::string> exec_unquoted(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '\\') {
      // The key's escape, then (for a backslash) Exec's own.
      if (quoted.substr(i, 4) == "\\\\\\\\") {
        out += '\\';
        i += 3;
      } else if (quoted.substr(i, 2) == "\\\\" && i + 2 < quoted.size()) {
        out += quoted[i + 2];
        i += 2;
      } else {
        return std::nullopt;
      }
    } else if (c == '%') {
      if (quoted.substr(i, 2) != "%%") return std::nullopt;
      out += '%';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string link_handler_entry(const std::filesystem::path& program) {
  const std::string id(config::kIdentifier);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(config::kProductName) + "\n"
         "Comment=" + std::string(config::kPackageDescription) + "\n"
         "Exec=" + exec_quoted(program.string()) + " %u\n"
         "Icon=" + id + "\n"
         "Terminal=false\n"
         "Categories=Network;Chat;\n"
         "StartupWMClass=" + id + "\n"
         "MimeType=x-scheme-handler/" + std::string(config::kDeepLinkScheme) + ";\n";
}

bool is_own_link_handler_entry(std::string_view text) {
  const std::size_t key = text.find(kExecKey);
  if (key == std::string_view::npos) return false;
  const std::size_t start = key + kExecKey.size() + 1;  // after the opening quote
  if (start > text.size() || text[start - 1] != '"') return false;
  const std::size_t end = text.find(kExecEnd, start);
  if (end == std::string_view::npos) return false;
  const auto program = exec_unquoted(text.substr(start, end - start));
  return program && !program->empty() && link_handler_entry(*program) == text;
}

}  // namespace amb
