// The program's windows, by label: the one name each window goes by everywhere (the shell's
// window table, the access policy, window state, the pages' callers).
#pragma once

#include <string_view>

namespace amb {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kQuickLabel = "quick";
inline constexpr std::string_view kCaptureLabel = "capture";
inline constexpr std::string_view kComputerLabel = "computer";

}  // namespace amb
