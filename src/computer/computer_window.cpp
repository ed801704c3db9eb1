#include "computer/computer_window.h"

#include <string>

#include "core/window_labels.h"

namespace amb {

WindowSpec computer_window_spec() {
  WindowSpec spec;
  spec.label = std::string(kComputerLabel);
  spec.url = "computer.html";
  spec.title = "Ambrisa Computer";
  spec.width = 1120;
  spec.height = 780;
  spec.min_width = 720;
  spec.min_height = 480;
  // Dropped files become the page's drop hooks, never a navigation to the file.
  spec.file_drop = FileDrop::native;
  spec.web_process = WebProcess::shared_by_own_pages;
  return spec;
}

void open_computer_window(Shell& shell) {
  if (shell.has_window(kComputerLabel)) {
    shell.unminimize(kComputerLabel);
    shell.show(kComputerLabel);
    shell.focus(kComputerLabel);
    return;
  }
  try {
    shell.create_window(computer_window_spec());
  } catch (const std::exception&) {
    return;
  }
  shell.focus(kComputerLabel);
}

void return_to_computer_window(Shell& shell) {
  open_computer_window(shell);
  if (shell.has_window(kComputerLabel))
    shell.eval(kComputerLabel, "window.__ambShots&&window.__ambShots()");
}

}  // namespace amb
