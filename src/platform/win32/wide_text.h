// UTF-8 (what crosses the platform's interfaces) to and from UTF-16 (what Windows takes).
// Only the Windows implementation includes this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace amb::win32 {

// Invalid UTF-8 is replaced, as Windows does, by U+FFFD.
std::wstring to_wide(std::string_view utf8);
// nullopt when `wide` is no valid UTF-16 (a lone surrogate).
std::optional<std::string> to_utf8(std::wstring_view wide);
// The text of a Windows error code.
std::string error_text(unsigned long code);
// The text of GetLastError().
std::string last_error_text();

}  // namespace amb::win32
