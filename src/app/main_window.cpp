#include "app/main_window.h"

#include "app/deep_link.h"
#include "core/config.h"
#include "core/url.h"

namespace amb {

std::string start_address(std::span<const std::string> start_links) {
  if (start_links.empty()) return "index.html";
  if (auto path = deep_link_path(start_links.front())) return "index.html#" + *path;
  return "index.html";
}

WindowSpec main_window_spec(std::string address, bool visible) {
  WindowSpec spec;
  spec.label = std::string(kMainLabel);
  spec.url = std::move(address);
  spec.title = std::string(config::kProductName);
  spec.width = 1200;
  spec.height = 820;
  spec.min_width = 400;
  spec.min_height = 560;
  spec.visible = visible;
  spec.resizable = true;
  spec.frame = Frame::decorated;
  spec.taskbar = Taskbar::shown;
  spec.stacking = Stacking::normal;
  spec.file_drop = FileDrop::to_page;
  spec.background = "#0a0b0b";  // the start page's own colour
  return spec;
}

void bring_up_main(Shell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  shell.unminimize(kMainLabel);
  shell.show(kMainLabel);
  shell.focus(kMainLabel);
}

void toggle_main(Shell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  const bool visible = shell.is_visible(kMainLabel).value_or(false);
  const bool focused = shell.is_focused(kMainLabel).value_or(false);
  if (visible && focused)
    shell.hide(kMainLabel);
  else
    bring_up_main(shell);
}

void navigate_main(Shell& shell, std::string_view address) {
  if (shell.has_window(kMainLabel) && parse_url(address)) shell.navigate(kMainLabel, address);
  bring_up_main(shell);
}

}  // namespace amb
