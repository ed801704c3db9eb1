/*
 * Reads a key text in three steps: split at ", " into combinations, split each of those at "+"
 * into parts, then look every part up by its lower-case spelling. The last part of a combination
 * must be a key and the ones before it modifiers. One part that is not recognised makes the whole
 * text unreadable, so a caller never gets half a list. The pieces are views into the caller's text
 * until the lookups copy the names out.
 */
#include "platform/freedesktop/key_combinations.h"

#include <array>
#include <cctype>
#include <utility>

namespace amb {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative values, which bytes outside
  // ASCII have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Gives at least one part, since the text after the last separator is added even when empty;
// combination relies on that for parts.back(). `by` must not be empty, or find would match at 0
// forever.
std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> parts;
  for (std::size_t at = text.find(by); at != std::string_view::npos; at = text.find(by)) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + by.size());
  }
  parts.push_back(text);
  return parts;
}

// Lower-case spellings, and the name dbusmenu gives each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kModifiers{{
    {"ctrl", "Control"},
    {"control", "Control"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"super", "Super"},
    {"meta", "Super"},  // what some desktops call the logo key
    {"logo", "Super"},
    {"win", "Super"},
}};

// Keys with a name, by their lower-case spellings; the X key name follows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kNamedKeys{{
    {"space", "space"},
    {"return", "Return"},
    {"enter", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"page_up", "Page_Up"},
    {"pageup", "Page_Up"},
    {"pgup", "Page_Up"},
    {"page_down", "Page_Down"},
    {"pagedown", "Page_Down"},
    {"pgdown", "Page_Down"},
    {"pgdn", "Page_Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"up", "Up"},
    {"down", "Down"},
    {"print", "Print"},
    {"pause", "Pause"},
    {"menu", "Menu"},
}};

std::optional<std::string> modifier_name(std::string_view part) {
  const std::string spelled = lower(part);
  for (const auto& [spelling, name] : kModifiers)
    if (spelling == spelled) return std::string(name);
  return std::nullopt;
}

// Tries a single character first, then the named keys, then the function keys, so "f" alone is the
// letter and "F5" the function key.
std::optional<std::string> key_name(std::string_view part) {
  // A printable ASCII character names its own key; letters by their lower-case name.
  if (part.size() == 1 && std::isgraph(static_cast<unsigned char>(part[0]))) return lower(part);
  const std::string spelled = lower(part);
  for (const auto& [spelling, name] : kNamedKeys)
    if (spelling == spelled) return std::string(name);
  // F1 to F35, as X numbers them.
  if (spelled.size() >= 2 && spelled.size() <= 3 && spelled[0] == 'f' && spelled[1] != '0') {
    // One or two digits follow the "f", so the number cannot overflow: "f35" gives 3, then 3 * 10
    // + 5 = 35. "f36" parses but fails the range check and ends as nullopt.
    int number = 0;
    for (char c : spelled.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 35) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

std::optional<KeyCombination> combination(std::string_view text) {
  const std::vector<std::string_view> parts = split(text, "+");
  KeyCombination keys;
  // Stops before the last part, which is the key: "Ctrl+Shift+O" pushes "Control" and "Shift" here
  // and "o" below. The condition is written as i + 1 so that nothing is subtracted from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto modifier = modifier_name(trimmed(parts[i]));
    if (!modifier) return std::nullopt;
    keys.push_back(std::move(*modifier));
  }
  auto key = key_name(trimmed(parts.back()));
  if (!key) return std::nullopt;
  keys.push_back(std::move(*key));
  return keys;
}

}  // namespace

std::optional<std::vector<KeyCombination>> key_combinations(std::string_view key_text) {
  std::vector<KeyCombination> combinations;
  // The separator includes the space, so "Ctrl+," stays one combination whose key is the comma.
  // "Meta+Space, Ctrl+Alt+K" gives {Super, space} and {Control, Alt, k}.
  for (std::string_view text : split(key_text, ", ")) {
    auto keys = combination(text);
    if (!keys) return std::nullopt;
    combinations.push_back(std::move(*keys));
  }
  return combinations;
}

}  // namespace amb
