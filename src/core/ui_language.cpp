#include "core/ui_language.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace amb {

UiLanguage ui_language(std::string_view first_preferred) {
  std::string name(first_preferred);
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.size() >= 2 && name.starts_with("de") ? UiLanguage::german : UiLanguage::english;
}

}  // namespace amb
