#include "platform/freedesktop/desktop_entries.h"

#include <optional>

#include "core/config.h"
#include "core/utf8.h"

namespace amb {
namespace {

constexpr std::string_view kExecKey = "\nExec=";
constexpr std::string_view kExecArguments = " %u";

// An entry's values are lines of UTF-8 text: a backslash and the characters that would end or
// bend the line are written as the format's escapes. Other control characters have none.
std::optional<std::string> escaped_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        out += c;
    }
  }
  return out;
}

// The inverse of escaped_value, for the escapes a reader of the format knows (\s is a space).
std::optional<std::string> unescaped_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// One argument of the Exec key, before the value's escapes: inside double quotes, `"`, `` ` ``,
// `$` and `\` get a backslash, and `%`, which would start a field code, is doubled.
std::string exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The argument an exec_argument text names; nullopt when the text is not of that form. Only needs
// to be right for what exec_argument writes: the caller writes the entry again from the answer
// and compares.
std::optional<std::string> exec_argument_value(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' || quoted[i] == '%') {
      if (i + 1 == quoted.size()) return std::nullopt;
      ++i;
    }
    out += quoted[i];
  }
  return out;
}

}  // namespace

Result<std::string> link_handler_entry(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (!is_valid_utf8(path))
    return Result<std::string>::fail("the program's path is not UTF-8 text: " + to_valid_utf8(path));
  const auto exec = escaped_value(exec_argument(path) + std::string(kExecArguments));
  if (!exec)
    return Result<std::string>::fail("the program's path holds a control character: " + path);
  const std::string id(config::kIdentifier);
  return Result<std::string>::ok(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + std::string(config::kProductName) + "\n"
      "Comment=" + std::string(config::kPackageDescription) + "\n"
      "Exec=" + *exec + "\n"
      "Icon=" + id + "\n"
      "Terminal=false\n"
      "Categories=Network;Chat;\n"
      "StartupWMClass=" + id + "\n"
      "MimeType=x-scheme-handler/" + std::string(config::kDeepLinkScheme) + ";\n");
}

bool is_own_link_handler_entry(std::string_view text) {
  const std::size_t key = text.find(kExecKey);
  if (key == std::string_view::npos) return false;
  const std::size_t start = key + kExecKey.size();
  const std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) return false;
  const auto exec = unescaped_value(text.substr(start, end - start));
  if (!exec || !exec->ends_with(kExecArguments)) return false;
  const auto program =
      exec_argument_value(std::string_view(*exec).substr(0, exec->size() - kExecArguments.size()));
  if (!program || program->empty()) return false;
  const auto entry = link_handler_entry(*program);
  return entry && entry.value() == text;
}

}  // namespace amb
