// The saved state of the program's windows (".window-state.json"): size, position, maximised,
// visibility, decorations and full screen, per window label.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace amb {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct SavedWindow {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

// The popup and the capture overlay place themselves each time; their state is never kept.
bool keeps_window_state(std::string_view label);

// A file that is not valid JSON of the expected shape yields an empty map: a corrupt record
// must never stop the program; entries with bad fields are skipped one by one.
SavedWindows parse_window_states(std::string_view text);
std::string serialize_window_states(const SavedWindows& windows);

}  // namespace amb
