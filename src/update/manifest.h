// The update manifest the service serves, and what it means for the running version.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace amb {

// Where a release is downloaded and the Base64 text of its minisign signature file.
struct PlatformRecord {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // By platform key; empty when the manifest names a single platform at its top level.
  std::map<std::string, PlatformRecord, std::less<>> platforms;
  PlatformRecord top_level;
};

struct NoUpdate {};
struct FoundUpdate {
  std::string version;  // as the manifest writes it
  std::string url;
  std::string signature;
};
using CheckAnswer = std::variant<NoUpdate, FoundUpdate>;

// Fails when `body` is not a JSON object with a semantic `version` and, as objects and texts,
// the fields it may carry. Unknown fields are ignored.
Result<Manifest> parse_manifest(std::string_view body);

// No update unless the manifest's version is newer than `running_version`; otherwise the record
// under the first of `platform_keys` that the manifest has (or its top-level record when it has
// no `platforms`), which must carry both `url` and `signature`.
Result<CheckAnswer> offered_update(const Manifest& manifest, std::string_view running_version,
                                   std::span<const std::string_view> platform_keys);

}  // namespace amb
