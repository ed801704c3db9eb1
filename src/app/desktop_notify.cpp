#include "app/desktop_notify.h"

#include <mutex>

#include "app/main_window.h"

namespace amb {
bool take_notify_slot(std::optional<SteadyTime>& last, SteadyTime now) {
  if (last) {
    const auto whole_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
    if (whole_seconds <= 2) return false;
  }
  last = now;
  return true;
}

void desktop_notify(Shell& shell, AppState& state, const Origin& service, const Caller& caller,
                    std::string_view title, std::string_view body, const SteadyClock& now) {
  if (!service_page_check(caller, service)) return;
  // The user is reading the chat already.
  if (shell.is_visible(kMainLabel).value_or(false) && shell.is_focused(kMainLabel).value_or(false))
    return;
  {
    std::lock_guard lock(state.mutex);
    if (!take_notify_slot(state.last_notify, now())) return;
  }
  shell.notify(cut_to_chars(title, kNotifyTitleChars), cut_to_chars(body, kNotifyBodyChars));
}

}  // namespace amb
