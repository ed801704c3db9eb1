// The update endpoint, and what this build calls its platform.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace amb {

inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
// A release is a signed archive installed per user.
inline constexpr std::string_view kUpdateBundleType = "archive";

// Manifest keys of this build's release, most specific first.
inline constexpr std::string_view kPlatformKeyWithBundle = "linux-x86_64-archive";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::array<std::string_view, 2> kPlatformKeys = {kPlatformKeyWithBundle,
                                                                  kPlatformKey};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", written plainly
// or percent-encoded ("%7B%7Bcurrent_version%7D%7D", either hex case), with this build's values.
std::string fill_endpoint(std::string_view endpoint, std::string_view running_version);

}  // namespace amb
