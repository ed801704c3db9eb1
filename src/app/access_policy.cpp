#include "app/access_policy.h"

#include <algorithm>

#include "core/caller.h"
#include "core/config.h"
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
        "computer_read_dropped", "computer_add_dropped_folder", "computer_set_confined"},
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

// Each window's own page. Another of our pages loaded into a window (the Computer page in the
// popup) is not that window's, and an address that merely names our host over http is nobody's.
std::optional<std::string_view> own_page_path(std::string_view window) {
  if (window == kMainLabel) return "/index.html";
  if (window == kQuickLabel) return "/quick.html";
  if (window == kCaptureLabel) return "/capture.html";
  if (window == kComputerLabel) return "/computer.html";
  return std::nullopt;
}

bool is_own_page(std::string_view window, std::string_view page) {
  const auto own = own_page_path(window);
  const auto url = parse_url(page);
  const auto prefix = parse_url(config::kAssetUrlPrefix);
  return own && url && prefix && url->scheme == prefix->scheme && url->host == prefix->host &&
         !url->port && url->path == *own;
}

bool grants_call(const Grant& grant, std::string_view command, std::string_view window,
                 std::string_view page, const Origin& service) {
  if (!contains(grant.commands, command) || !contains(grant.windows, window)) return false;
  if (is_own_page(window, page)) return true;
  return grant.pages == Pages::embedded_and_service && is_service_page(page, service);
}

}  // namespace

bool trusted_page(std::string_view window_label, std::string_view page_url, const Origin& service) {
  return is_own_page(window_label, page_url) ||
         (window_label == kMainLabel && is_service_page(page_url, service));
}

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
