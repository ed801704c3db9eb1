#include "app/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace amb {
namespace {

using enum NavDecision;

TEST(NavigationDecision, KeepsOnlyKnownSafeDestinationsInTheWindow) {
  const struct {
    std::string_view address;
    NavDecision decision;
  } rows[] = {
      {"app://localhost/index.html", load},
      {"APP://localhost/index.html", load},
      {"about:blank", load},
      {"about:srcdoc", load},
      {"data:text/html,hi", load},
      {"blob:https://svc.example/5f1c", load},
      {"https://svc.example/chat", load},
      {"https://anything.example:8443/x?y#z", load},
      {"HTTPS://X", load},
      {"http://app.invalid/index.html", load},
      {"HTTP://APP.INVALID/", load},
      {"ambrisa://settings", route_deep_link},
      {"AMBRISA://chat/1", route_deep_link},
      {"ambrisa:", route_deep_link},
      {"http://svc.example/chat", open_externally},
      {"http://app.invalid.evil.test/", open_externally},
      {"http://app.invalid@evil.test/", open_externally},
      {"http://sub.app.invalid/", open_externally},
      {"http:app.invalid", open_externally},
      {"javascript:alert(1)", open_externally},
      {"JavaScript:alert(1)", open_externally},
      {"vbscript:msgbox", open_externally},
      {"file:///etc/passwd", open_externally},
      {"mailto:someone@example.com", open_externally},
      {"tel:+15550100", open_externally},
      {"ftp://files.example/", open_externally},
      {"ws://svc.example/", open_externally},
      {"wss://svc.example/", open_externally},
      {"ambrisax://settings", open_externally},
      {"apps://localhost/", open_externally},
      {"//svc.example/chat", open_externally},
      {"/chat", open_externally},
      {"svc.example", open_externally},
      {"", open_externally},
      {" https://svc.example/", open_externally},
      {"https://svc.example/a b", open_externally},
      {"java\tscript:alert(1)", open_externally},
      {"https:\\\\evil.test", open_externally},
      {"https://x:99999/", open_externally},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(navigation_decision("main", row.address), row.decision);
  }
}

TEST(NavigationDecision, WindowsOfOurOwnPagesLoadOnlyOurOwnPages) {
  const struct {
    std::string_view address;
    NavDecision decision;
  } rows[] = {
      {"app://localhost/computer.html", load},
      {"app://localhost/quick.html#x", load},
      {"about:blank", load},  // the plain message shown when a page keeps ending
      {"ambrisa://computer", route_deep_link},
      {"https://svc.example/chat", open_externally},
      {"http://app.invalid/computer.html", open_externally},
      {"https://app.invalid:8443/quick.html", open_externally},
      {"data:text/html,hi", open_externally},
      {"blob:app://localhost/5f1c", open_externally},
      {"file:///etc/passwd", open_externally},
      {"", open_externally},
  };
  for (const std::string_view label : {"quick", "capture", "computer"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(label) + " " + std::string(row.address));
      EXPECT_EQ(navigation_decision(label, row.address), row.decision);
    }
  }
}

TEST(MayOpenExternally, OnlyWebMailAndTelephoneLeaveTheProgram) {
  const struct {
    std::string_view address;
    bool allowed;
  } rows[] = {
      {"https://other.example/page", true},  {"HTTP://other.example", true},
      {"mailto:someone@example.com", true},  {"tel:+15550100", true},
      {"file:///etc/passwd", false},         {"FILE:///home/u/.ssh/id_ed25519", false},
      {"javascript:alert(1)", false},        {"ftp://files.example/", false},
      {"smb://host/share", false},           {"x-scheme-handler:whatever", false},
      {"ambrisa://settings", false},         {"https://", false},
      {"not an address", false},             {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(may_open_externally(row.address), row.allowed);
  }
}

TEST(DecideNavigation, OnlyAUserGestureOrTheServicesOwnDocumentSendsAddressesOut) {
  const Origin service{"https", "svc.example", 443};
  constexpr std::string_view kChat = "https://svc.example/chat";
  constexpr std::string_view kOther = "https://other.example/";
  // What WebKit sends as the referrer: the asking document, or its origin only.
  const std::optional<std::string_view> kFromChat = "https://svc.example/";
  const std::optional<std::string_view> kFromFrame = "https://frame.example/";
  const std::optional<std::string_view> kUnknown;
  using enum NavOutcome;
  using K = NavigationKind;
  using I = Initiator;
  using F = FrameScope;
  const struct {
    std::string_view label, page;
    std::optional<std::string_view> source;
    std::string_view url;
    K kind;
    I initiator;
    F frame;
    NavOutcome outcome;
  } rows[] = {
      // Loads stay loads, whoever asks.
      {"main", kOther, kUnknown, "https://svc.example/chat", K::navigate, I::page, F::any, load},
      {"main", kChat, kFromFrame, "about:blank", K::navigate, I::page, F::any, load},
      // The chat page opens links after an await: no gesture needed from its own document.
      {"main", kChat, kFromChat, "https://docs.example/", K::new_window, I::page, F::any,
       open_externally},
      {"main", kChat, "https://svc.example/chat/1", "https://docs.example/", K::new_window, I::page,
       F::any, open_externally},
      {"main", kChat, kFromChat, "mailto:a@b.example", K::navigate, I::page, F::any,
       open_externally},
      {"main", kChat, kFromChat, "ambrisa://settings", K::navigate, I::page, F::any,
       route_deep_link},
      // A frame of another site inside the chat page is judged by itself, and so is a request
      // whose asker WebKit does not name (no referrer towards http, mail or our own links).
      {"main", kChat, kFromFrame, "https://ads.example/", K::new_window, I::page, F::any, block},
      {"main", kChat, kFromFrame, "ambrisa://computer", K::navigate, I::page, F::any, block},
      {"main", kChat, kUnknown, "ambrisa://computer", K::navigate, I::page, F::any, block},
      {"main", kChat, kUnknown, "mailto:a@b.example", K::navigate, I::page, F::any, block},
      {"main", kChat, kUnknown, "https://docs.example/", K::new_window, I::page, F::any, block},
      {"main", kChat, kUnknown, "http://plain.example/", K::navigate, I::page, F::main, block},
      {"main", kChat, "http://svc.example/", "tel:+1555", K::navigate, I::page, F::any, block},
      // The user's own click counts wherever it lands.
      {"main", kChat, kFromFrame, "ambrisa://computer", K::navigate, I::user, F::any,
       route_deep_link},
      {"main", kChat, kUnknown, "http://plain.example/", K::navigate, I::user, F::main,
       open_externally},
      {"main", kOther, kUnknown, "https://ads.example/", K::new_window, I::user, F::any,
       open_externally},
      // Any other page, or the service page in another window, needs the user.
      {"main", kOther, kOther, "https://ads.example/", K::new_window, I::page, F::any, block},
      {"main", kOther, kFromChat, "mailto:a@b.example", K::navigate, I::page, F::any, block},
      {"quick", kChat, kFromChat, "mailto:a@b.example", K::navigate, I::page, F::any, block},
      // Plain http may be a frame inside the chat page until its response names the main frame.
      {"main", kChat, kUnknown, "http://frame.example/", K::navigate, I::page, F::any, load},
      // Our own pages have no frames: a web address leaves their window at once, or not at all.
      {"computer", "app://localhost/computer.html", kUnknown, "https://svc.example/chat",
       K::navigate, I::user, F::any, open_externally},
      {"computer", "app://localhost/computer.html", kUnknown, "http://plain.example/",
       K::navigate, I::user, F::any, open_externally},
      {"quick", "app://localhost/quick.html", kUnknown, "https://svc.example/chat", K::navigate,
       I::page, F::any, block},
      {"capture", "app://localhost/capture.html", kUnknown, "http://app.invalid/capture.html",
       K::navigate, I::page, F::any, block},
      {"computer", "app://localhost/computer.html", kUnknown, "app://localhost/quick.html",
       K::navigate, I::page, F::any, load},
      // Never handed over, whoever asks.
      {"main", kChat, kFromChat, "file:///etc/passwd", K::navigate, I::user, F::any, refuse},
      {"main", kChat, kFromChat, "file:///etc/passwd", K::new_window, I::user, F::any, refuse},
      {"main", kOther, kUnknown, "smb://host/share", K::navigate, I::page, F::any, refuse},
      {"computer", "app://localhost/computer.html", kUnknown, "file:///home/u/x", K::navigate,
       I::user, F::any, refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " " + std::string(row.page) + " (asked by " +
                 std::string(row.source.value_or("?")) + ") -> " + std::string(row.url));
    NavigationRequest request{row.label, row.url, row.kind, row.initiator, row.frame,
                              std::string(row.page)};
    if (row.source) request.source_url = std::string(*row.source);
    EXPECT_EQ(decide_navigation(request, service), row.outcome);
  }
}

}  // namespace
}  // namespace amb
