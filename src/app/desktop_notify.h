// desktop_notify: the chat page asks for a desktop notification; the desktop decides whether the
// user sees one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/caller.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace amb {

using SteadyTime = std::chrono::steady_clock::time_point;
// Where the rate limit reads the time; tests hand in their own.
using SteadyClock = std::function<SteadyTime()>;

inline constexpr std::size_t kNotifyTitleChars = 80;
inline constexpr std::size_t kNotifyBodyChars = 240;

// At most one notification every three seconds. When the last one shown was two whole seconds
// ago or less, answers false and leaves `last` alone (the call is dropped, not queued);
// otherwise sets `last` to `now` and answers true. The caller holds the lock of `last`.
bool take_notify_slot(std::optional<SteadyTime>& last, SteadyTime now);

// The whole rule: only the service page in the main window, nothing while the user looks at the
// chat, the rate limit, then the cut title and body go to the desktop. Failures are ignored.
void desktop_notify(Shell& shell, AppState& state, const Origin& service, const Caller& caller,
                    std::string_view title, std::string_view body, const SteadyClock& now);

}  // namespace amb
