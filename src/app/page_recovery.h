// A window whose page process ended (a crash, the out-of-memory killer) loads its page again;
// a page that keeps ending is left alone with a plain message instead of being reloaded in a
// loop.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "core/ui_language.h"
#include "platform/shell.h"

namespace amb {

inline constexpr std::size_t kPageEndsBeforeGivingUp = 3;
inline constexpr std::chrono::seconds kPageEndSpan{60};

inline constexpr std::string_view kPageGaveUpEnglish =
    "This window stopped working several times in a row and was not loaded again. "
    "Quit Ambrisa and start it again.";
inline constexpr std::string_view kPageGaveUpGerman =
    "Dieses Fenster ist mehrmals hintereinander abgestürzt und wurde nicht neu geladen. "
    "Beenden Sie Ambrisa und starten Sie es neu.";

// Counts the ends of each window's page within the last kPageEndSpan.
class PageEnds {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Records an end at `now`; true when this is the kPageEndsBeforeGivingUp-th within the span.
  bool record_and_give_up(std::string_view label, Time now);

 private:
  std::map<std::string, std::deque<Time>, std::less<>> ends_;
};

// The embedded page a window starts with; the main window goes back through the start page.
std::string_view window_start_page(std::string_view label);

// Reloads the window's page, or shows the plain message when it keeps ending; one line on
// `diagnostics` either way.
void recover_page(Shell& shell, PageEnds& ends, std::string_view label, PageEnds::Time now,
                  UiLanguage language, std::ostream& diagnostics);

}  // namespace amb
