// Semantic versions (2.0.0): parsing and precedence. Build metadata is read and dropped, since
// it never takes part in precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amb {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers between '-' and '+'; empty for a release

  // Precedence: a pre-release orders before its release; identifiers compare one by one,
  // numeric ones as numbers and before alphanumeric ones, and a longer list wins a tie.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const = default;
};

// nullopt unless `text` is a strict semantic version: no "v" prefix, no leading zeros in
// numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace amb
