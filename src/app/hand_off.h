// The hand-off of a quick question to the chat page: quick_submit parks it in AppState and brings
// the chat page forward, desktop_take_pending gives it to the chat page, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop_notify.h"
#include "core/app_state.h"
#include "core/caller.h"
#include "core/dispatcher.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace amb {

inline constexpr std::size_t kQuestionMaxChars = 20000;  // Unicode code points
inline constexpr std::size_t kQuestionMaxPictures = 8;
inline constexpr std::string_view kPicturePrefix = "data:image/";
inline constexpr std::size_t kPictureMinBytes = 11;
inline constexpr std::size_t kPictureLimitBytes = 20000000;   // a picture must stay below it
inline constexpr std::size_t kPicturesLimitBytes = 60000000;  // so must all of them together
inline constexpr std::chrono::seconds kPendingLifetime{600};

inline constexpr std::string_view kPendingEventScript =
    "window.dispatchEvent(new Event('ambrisa-desktop-pending'))";

// The pictures that travel with a question, in order: candidates that are too short, not a
// picture data URL or too large are skipped; at most eight are taken; the first one that brings
// the running total to the limit is dropped and ends the intake.
std::vector<std::string> accept_pictures(std::vector<std::string> candidates);

// The main window shows the chat page: the service's host and port, a path beginning "/chat".
bool shows_chat_page(const std::optional<std::string>& main_url, const Origin& service);

struct HandOffContext {
  Shell& shell;
  AppState& state;
  Origin service;
  SteadyClock now = [] { return std::chrono::steady_clock::now(); };
};

// quick_submit after its arguments were read; `image` counts as one more picture after `images`.
// True when the question was parked. False when the caller is not the popup, or when the text is
// blank and no picture was accepted: the popup must then keep what the user gave it.
bool quick_submit(const HandOffContext& context, const Caller& caller, std::string_view text,
                  std::vector<std::string> images, std::optional<std::string> image);

// desktop_take_pending: the answer for the chat page, or null. Only the service page in the
// main window takes the question; an expired one is discarded.
nlohmann::ordered_json take_pending(const HandOffContext& context, const Caller& caller);

void register_hand_off_commands(Dispatcher& dispatcher, HandOffContext context);

}  // namespace amb
