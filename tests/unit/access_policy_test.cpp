#include "app/access_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace amb {
namespace {

using namespace std::literals;

// Written out by hand from the requirements, per command, so the matrix below never asks the
// code under test what the answer should be.
struct Expectation {
  std::string_view command;
  std::set<std::string_view> windows;
  bool service_page_too;
};

const std::vector<Expectation>& expectations() {
  static const std::vector<Expectation> table = {
      {"quick_info", {"quick"}, false},
      {"quick_close", {"quick"}, false},
      {"quick_submit", {"quick"}, false},
      {"window_start_drag", {"quick"}, false},
      {"capture_begin", {"quick", "computer"}, false},
      {"capture_take", {"quick", "computer"}, false},
      {"capture_image", {"capture"}, false},
      {"capture_finish", {"capture"}, false},
      {"capture_done", {"capture"}, false},
      {"capture_cancel", {"capture"}, false},
      {"capture_shown", {"capture"}, false},
      {"computer_state", {"computer"}, false},
      {"computer_start", {"computer"}, false},
      {"computer_stop", {"computer"}, false},
      {"computer_send", {"computer"}, false},
      {"computer_add_folder", {"computer"}, false},
      {"computer_remove_folder", {"computer"}, false},
      {"computer_reveal", {"computer"}, false},
      {"computer_open", {"computer"}, false},
      {"computer_pick_files", {"computer"}, false},
      {"computer_read_dropped", {"computer"}, false},
      {"computer_add_dropped_folder", {"computer"}, false},
      {"computer_set_confined", {"computer"}, false},
      {"desktop_info", {"main"}, true},
      {"desktop_notify", {"main"}, true},
      {"desktop_update", {"main"}, true},
      {"desktop_take_pending", {"main"}, true},
      // Nothing may be granted to names the policy does not list, however close they look.
      {"Desktop_info", {}, false},
      {"desktop_info ", {}, false},
      {"desktop_info\0"sv, {}, false},
      {"computer_delete", {}, false},
      {"window_start_drag_all", {}, false},
      {"", {}, false},
  };
  return table;
}

enum class Page { embedded, service, other };

struct PageRow {
  std::optional<std::string_view> url;
  Page page;
  std::string_view own_window = {};  // for embedded pages: the one window whose page it is
};

const PageRow kPages[] = {
    {"app://localhost/index.html", Page::embedded, "main"},
    {"app://localhost/index.html#/settings", Page::embedded, "main"},
    {"app://localhost/quick.html", Page::embedded, "quick"},
    {"app://localhost/capture.html", Page::embedded, "capture"},
    {"app://localhost/computer.html", Page::embedded, "computer"},
    {"https://svc.example/chat", Page::service},
    {"https://svc.example:443/", Page::service},
    // Our host name over the web is not our page: nothing of ours answers there, but a proxy or
    // a server on another port might.
    {"http://app.invalid/index.html", Page::other},
    {"https://app.invalid/quick.html", Page::other},
    {"http://app.invalid:8080/computer.html", Page::other},
    {"app://localhost/elsewhere.html", Page::other},
    {"app://other/computer.html", Page::other},
    {"app://localhost:8080/computer.html", Page::other},
    {"http://svc.example/chat", Page::other},
    {"https://sub.svc.example/chat", Page::other},
    {"https://svc.example:8443/chat", Page::other},
    {"https://other.example/", Page::other},
    {"https://svc.example.evil.test/", Page::other},
    {"https://svc.example@evil.test/", Page::other},
    {"http://app.invalid.evil.test/", Page::other},
    {"https://svc.example/a b", Page::other},
    {"not an address", Page::other},
    {"", Page::other},
    {std::nullopt, Page::other},
};

const std::string_view kWindows[] = {"main", "quick", "capture", "computer", "settings", "Main",
                                     ""};

TEST(AccessPolicy, FullMatrixMatchesHandWrittenExpectations) {
  const Origin service{"https", "svc.example", 443};
  for (const auto& expected : expectations()) {
    for (const auto window : kWindows) {
      for (const auto& page : kPages) {
        const bool window_ok = expected.windows.contains(window);
        // Another of our pages loaded into a window is not that window's page.
        const bool page_ok = (page.page == Page::embedded && page.own_window == window) ||
                             (page.page == Page::service && expected.service_page_too);
        SCOPED_TRACE(testing::PrintToString(std::string(expected.command)) + " from " +
                     std::string(window) + " on " +
                     std::string(page.url.value_or("<missing>")));
        EXPECT_EQ(allowed(expected.command, window, page.url, service), window_ok && page_ok);
      }
    }
  }
}

TEST(TrustedPage, HooksRunOnlyInTheWindowsOwnPageOrTheMainWindowsService) {
  const Origin service{"https", "svc.example", 443};
  struct Row {
    std::string_view window;
    std::string_view url;
    bool trusted;
  };
  const Row rows[] = {
      // Each window's own page, and the service's pages in the main window only.
      {"main", "app://localhost/index.html", true},
      {"main", "app://localhost/index.html#/settings", true},
      {"quick", "app://localhost/quick.html", true},
      {"capture", "app://localhost/capture.html", true},
      {"computer", "app://localhost/computer.html", true},
      {"main", "https://svc.example/chat", true},
      {"main", "https://svc.example:443/", true},
      // Another of our pages in a window is not that window's page.
      {"main", "app://localhost/quick.html", false},
      {"quick", "app://localhost/index.html", false},
      {"computer", "app://localhost/capture.html", false},
      {"capture", "app://localhost/computer.html", false},
      {"settings", "app://localhost/index.html", false},
      {"Main", "app://localhost/index.html", false},
      {"", "app://localhost/index.html", false},
      // The service's page anywhere but in the main window.
      {"quick", "https://svc.example/chat", false},
      {"computer", "https://svc.example/chat", false},
      {"Main", "https://svc.example/chat", false},
      // Look-alikes of our pages and of the service.
      {"computer", "http://app.invalid:8080/computer.html", false},
      {"computer", "app://other/computer.html", false},
      {"computer", "app://localhost:8080/computer.html", false},
      {"main", "app://localhost/elsewhere.html", false},
      {"main", "http://svc.example/chat", false},
      {"main", "https://sub.svc.example/chat", false},
      {"main", "https://svc.example:8443/chat", false},
      {"main", "https://svc.example.evil.test/", false},
      {"main", "https://svc.example@evil.test/", false},
      {"main", "https://svc.example/a b", false},
      {"main", "not an address", false},
      {"main", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window) + " on " + std::string(row.url));
    EXPECT_EQ(trusted_page(row.window, row.url, service), row.trusted);
  }
}

TEST(AccessPolicy, ServiceMatchUsesTheConfiguredPort) {
  const Origin service{"https", "127.0.0.1", 47443};
  EXPECT_TRUE(allowed("desktop_info", "main", "https://127.0.0.1:47443/chat", service));
  EXPECT_FALSE(allowed("desktop_info", "main", "https://127.0.0.1/chat", service));
  EXPECT_FALSE(allowed("quick_info", "quick", "https://127.0.0.1:47443/chat", service));
}

TEST(AccessPolicy, PolicyCommandsAreExactlyTheGrantedOnes) {
  std::multiset<std::string_view> expected;
  for (const auto& e : expectations()) {
    if (!e.windows.empty()) expected.insert(e.command);
  }
  const auto listed = policy_commands();
  // A multiset also catches a command listed twice.
  EXPECT_EQ(std::multiset<std::string_view>(listed.begin(), listed.end()), expected);
}

}  // namespace
}  // namespace amb
