#include "platform/user_language.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace amb {

std::string first_preferred_ui_language() {
  ULONG count = 0, size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return {};
  std::wstring names(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  // A list of names, each ended by a zero: the first one is the preferred language.
  return win32::to_utf8(names.c_str()).value_or("");
}

}  // namespace amb
