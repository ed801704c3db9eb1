// Any response body of the update endpoint goes through the manifest parser and then the
// platform lookup of this build. Besides the sanitizers, two answers must hold for every
// manifest that parses, since the update check relies on them.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "update/endpoint.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace {

// The lowest semantic version there is: every other one is newer.
constexpr std::string_view kLowest = "0.0.0-0";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = amb::parse_manifest(body);
  if (!manifest) return 0;
  const amb::Manifest& m = manifest.value();

  // From the lowest version the lookup always runs; "no update" means the comparison is wrong.
  const auto from_lowest = amb::offered_update(m, kLowest, amb::kPlatformKeys);
  if (from_lowest && std::holds_alternative<amb::NoUpdate>(from_lowest.value()) &&
      amb::parse_semver(m.version) != amb::parse_semver(kLowest))
    std::abort();
  if (from_lowest && std::holds_alternative<amb::FoundUpdate>(from_lowest.value()) &&
      std::get<amb::FoundUpdate>(from_lowest.value()).version != m.version)
    std::abort();

  // A program already running the offered version is never offered it again.
  const auto same = amb::offered_update(m, m.version, amb::kPlatformKeys);
  if (!same || !std::holds_alternative<amb::NoUpdate>(same.value())) std::abort();
  return 0;
}
