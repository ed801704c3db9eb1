#include "app/desktop_notify.h"

#include <mutex>

#include "app/main_window.h"

namespace amb {
namespace {

// Bytes 10xxxxxx continue a sequence; every other byte begins a character.
bool continues_character(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_character(static_cast<unsigned char>(text[i]))) continue;
    if (seen == max_chars) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

bool take_notify_slot(std::optional<SteadyTime>& last, SteadyTime now) {
  if (last) {
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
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
