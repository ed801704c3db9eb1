// Which language the program's own texts (tray menu, notifications) are chosen in.
#pragma once

#include <string_view>

namespace amb {

enum class UiLanguage { english, german };

// German when the user's first preferred UI language, lower-cased, has at least two characters
// and begins with "de"; English otherwise, also when it is unknown (empty).
UiLanguage ui_language(std::string_view first_preferred);

}  // namespace amb
