// The shell's one shared record.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace amb {

// A quick question parked for the chat page.
struct PendingQuestion {
  std::string text;
  std::optional<std::string> image;
  std::vector<std::string> images;
  std::chrono::steady_clock::time_point created;
};

// Guarded by `mutex`. Take it, read or change what you need, release it before touching a
// window, a script, a notification or any other lock.
struct AppState {
  std::mutex mutex;
  std::vector<std::string> shots;
  std::vector<std::string> regions;
  std::optional<PendingQuestion> pending;
  std::optional<std::chrono::steady_clock::time_point> last_notify;
  std::string capture_requester;
  bool capturing = false;
  // When a capture last brought the quick window back (see quick_focus_lost).
  std::optional<std::chrono::steady_clock::time_point> quick_back_from_capture;
};

}  // namespace amb
