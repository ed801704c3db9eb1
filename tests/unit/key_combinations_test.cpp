#include "platform/freedesktop/key_combinations.h"

#include <gtest/gtest.h>

namespace amb {
namespace {

using Combinations = std::vector<KeyCombination>;

TEST(KeyCombinations, KeyTextsInDbusmenusNames) {
  const struct {
    std::string_view text;
    std::optional<Combinations> expected;
  } rows[] = {
      // Our own texts.
      {"Ctrl+Shift+O", Combinations{{"Control", "Shift", "o"}}},
      {"Ctrl+Alt+Space", Combinations{{"Control", "Alt", "space"}}},
      // Desktops' spellings: other cases, the logo key's names, several combinations.
      {"CTRL+ALT+space", Combinations{{"Control", "Alt", "space"}}},
      {"Meta+Space", Combinations{{"Super", "space"}}},
      {"Super+Logo+Win+K", Combinations{{"Super", "Super", "Super", "k"}}},
      {"control+shift+PgDn", Combinations{{"Control", "Shift", "Page_Down"}}},
      {"Alt+Esc", Combinations{{"Alt", "Escape"}}},
      {"Shift+Enter", Combinations{{"Shift", "Return"}}},
      {"Meta+Q, Ctrl+Alt+Space", Combinations{{"Super", "q"}, {"Control", "Alt", "space"}}},
      {"Ctrl + Alt + Space", Combinations{{"Control", "Alt", "space"}}},
      {"F12", Combinations{{"F12"}}},
      {"Ctrl+F1", Combinations{{"Control", "F1"}}},
      {"Ctrl+f35", Combinations{{"Control", "F35"}}},
      {"Ctrl+1", Combinations{{"Control", "1"}}},
      {"Ctrl+,", Combinations{{"Control", ","}}},
      // Not key combinations: shown as written instead.
      {"", std::nullopt},
      {"Test CTRL+ALT+space", std::nullopt},
      {"Strg+Alt+Leertaste", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"+O", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+Alt+Space,", std::nullopt},
      {"Ctrl+Alt+Space, ", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F36", std::nullopt},
      {"Ctrl+F1x", std::nullopt},
      {"Ctrl+Ö", std::nullopt},
      {"Hyper+O", std::nullopt},
      {"unbound", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(key_combinations(row.text), row.expected) << "'" << row.text << "'";
}

}  // namespace
}  // namespace amb
