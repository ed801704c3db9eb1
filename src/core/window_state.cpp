#include "core/window_state.h"

#include <nlohmann/json.hpp>
#include "core/window_labels.h"

namespace amb {

bool keeps_window_state(std::string_view label) {
  return label != kQuickLabel && label != kCaptureLabel;
}

namespace {

// Sizes beyond this are not a window anyone had; treat them as corrupt.
constexpr int kLimit = 1 << 20;

std::optional<SavedWindow> read_one(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  SavedWindow w;
  auto integer = [&](const char* key, int& out, int min) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number_integer()) return false;
    auto value = it->get<long long>();
    if (value < min || value > kLimit) return false;
    out = static_cast<int>(value);
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!integer("x", w.x, -kLimit) || !integer("y", w.y, -kLimit) || !integer("width", w.width, 1) ||
      !integer("height", w.height, 1) || !flag("maximized", w.maximized) ||
      !flag("visible", w.visible) || !flag("decorated", w.decorated) ||
      !flag("fullscreen", w.fullscreen))
    return std::nullopt;
  return w;
}

}  // namespace

SavedWindows parse_window_states(std::string_view text) {
  SavedWindows windows;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return windows;
  for (const auto& [label, entry] : doc.items())
    if (keeps_window_state(label))
      if (auto w = read_one(entry)) windows.emplace(label, *w);
  return windows;
}

std::string serialize_window_states(const SavedWindows& windows) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, w] : windows) {
    if (!keeps_window_state(label)) continue;
    doc[label] = {{"x", w.x},
                  {"y", w.y},
                  {"width", w.width},
                  {"height", w.height},
                  {"maximized", w.maximized},
                  {"visible", w.visible},
                  {"decorated", w.decorated},
                  {"fullscreen", w.fullscreen}};
  }
  return doc.dump(2) + "\n";
}

}  // namespace amb
