/*
 * Reads one environment variable as UTF-8, enlarging the buffer until the value fits.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace amb {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::to_utf8(value);  // a lone surrogate: no valid text, so not set
    }
    // Here the length includes the closing zero: a 300-character value answers 301, and the next
    // round gets 300. The loop covers a value that grows in between.
    value.resize(length);
  }
}

}  // namespace amb
