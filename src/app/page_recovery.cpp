#include "app/page_recovery.h"

#include "core/window_labels.h"

namespace amb {

bool PageEnds::record_and_give_up(std::string_view label, Time now) {
  auto it = ends_.find(label);
  if (it == ends_.end()) it = ends_.emplace(std::string(label), std::deque<Time>{}).first;
  std::deque<Time>& ends = it->second;
  ends.push_back(now);
  while (now - ends.front() >= kPageEndSpan) ends.pop_front();
  return ends.size() >= kPageEndsBeforeGivingUp;
}

std::string_view window_start_page(std::string_view label) {
  if (label == kMainLabel) return "index.html";
  if (label == kQuickLabel) return "quick.html";
  if (label == kCaptureLabel) return "capture.html";
  if (label == kComputerLabel) return "computer.html";
  return {};
}

void recover_page(Shell& shell, PageEnds& ends, std::string_view label, PageEnds::Time now,
                  UiLanguage language, std::ostream& diagnostics) {
  const std::string_view page = window_start_page(label);
  if (page.empty() || !shell.has_window(label)) return;
  if (ends.record_and_give_up(label, now)) {
    diagnostics << "ambrisa: the page of the " << label << " window ended "
                << kPageEndsBeforeGivingUp << " times within " << kPageEndSpan.count()
                << " seconds; it is not loaded again" << std::endl;
    shell.show_plain_message(
        label, language == UiLanguage::german ? kPageGaveUpGerman : kPageGaveUpEnglish);
    return;
  }
  diagnostics << "ambrisa: the page of the " << label << " window ended; loading it again"
              << std::endl;
  shell.navigate(label, page);
}

}  // namespace amb
