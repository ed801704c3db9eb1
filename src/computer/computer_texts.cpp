#include "computer/computer_texts.h"

namespace amb::computer_text {

std::string limit_message(UiLanguage language, std::size_t limit) {
  const std::string count = std::to_string(limit);
  return language == UiLanguage::german
             ? "Höchstens " + count + " Ordner gleichzeitig. Beende einen anderen."
             : "At most " + count + " folders at once. Stop another one.";
}

}  // namespace amb::computer_text
