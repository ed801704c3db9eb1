#include "app/access_policy.h"

#include <algorithm>

#include "core/caller.h"
#include "core/window_labels.h"

namespace amb {
namespace {

enum class Pages { embedded, embedded_and_service };

struct Grant {
  std::vector<std::string_view> commands;
  std::vector<std::string_view> windows;
  Pages pages;
};

// The whole policy. Anything not listed here is refused.
const std::vector<Grant>& grants() {
  static const std::vector<Grant> table = {
      {{"quick_info", "quick_close", "quick_submit", kWindowDragCommand},
       {kQuickLabel},
       Pages::embedded},
      {{"capture_begin", "capture_take"}, {kQuickLabel, kComputerLabel}, Pages::embedded},
      {{"capture_image", "capture_finish", "capture_done", "capture_cancel", "capture_shown"},
       {kCaptureLabel},
       Pages::embedded},
      {{"computer_state", "computer_start", "computer_stop", "computer_send", "computer_add_folder",
        "computer_remove_folder", "computer_reveal", "computer_open", "computer_pick_files",
        "computer_read_dropped", "computer_add_dropped_folder"},
       {kComputerLabel},
       Pages::embedded},
      {{"desktop_info", "desktop_notify", "desktop_update", "desktop_take_pending"},
       {kMainLabel},
       Pages::embedded_and_service},
  };
  return table;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool grants_call(const Grant& grant, std::string_view command, std::string_view window,
                 std::string_view page, const Origin& service) {
  if (!contains(grant.commands, command) || !contains(grant.windows, window)) return false;
  if (is_embedded_page(page)) return true;
  return grant.pages == Pages::embedded_and_service && is_service_page(page, service);
}

}  // namespace

bool allowed(std::string_view command, std::string_view window_label,
             std::optional<std::string_view> page_url, const Origin& service) {
  if (!page_url) return false;
  return std::any_of(grants().begin(), grants().end(), [&](const Grant& grant) {
    return grants_call(grant, command, window_label, *page_url, service);
  });
}

std::vector<std::string_view> policy_commands() {
  std::vector<std::string_view> out;
  for (const auto& grant : grants()) {
    out.insert(out.end(), grant.commands.begin(), grant.commands.end());
  }
  return out;
}

}  // namespace amb
