// The trusted comment that every release's signature carries, as scripts/make-release.sh writes
// it: "ambrisa <version> linux-x86_64". The manifest is not signed, so without this a signed
// older release could be offered under a newer version number and installed as that version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amb {

// The trusted comment of the release `version` of this build's platform.
std::string release_comment(std::string_view version);

// nullopt when the (verified) `trusted_comment` is exactly the one of `version`; else the error.
std::optional<std::string> check_release_comment(std::string_view trusted_comment,
                                                 std::string_view version);

}  // namespace amb
