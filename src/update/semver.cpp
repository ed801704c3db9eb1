#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace amb {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // too large
  return value;
}

// Dot-separated identifiers; `numeric_rules` forbids leading zeros in numeric ones (pre-release).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rules) {
  std::vector<std::string> out;
  for (;;) {
    const size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
      return std::nullopt;
    if (numeric_rules && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer number is the larger; this also covers numbers of any size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release outranks every pre-release of the same version.
  if (pre_release.empty() != other.pre_release.empty())
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const size_t n = std::min(pre_release.size(), other.pre_release.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  return pre_release.size() <=> other.pre_release.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    if (!parse_identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  SemVer version;
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(core.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    if (dot != std::string_view::npos) core.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace amb
