// Key texts read as key combinations, the form menu hosts draw beside an entry's label.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amb {

using KeyCombination = std::vector<std::string>;  // modifiers first, then the key

// A key text such as "Ctrl+Shift+O", or a desktop's "Meta+Space, Ctrl+Alt+K" (it lists several
// combinations so), in the names of dbusmenu's "shortcut" property: the modifiers "Control",
// "Alt", "Shift", "Super" as written, then the key by its X key name ("o", "space", "F5").
// Modifiers and named keys are recognised in any case. nullopt for a text that does not read so
// (empty, or a desktop's own words, which may be in another language).
std::optional<std::vector<KeyCombination>> key_combinations(std::string_view key_text);

}  // namespace amb
