#include "app/navigation_policy.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(navigation_decision(row.address), row.decision);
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

TEST(DecideNavigation, ServicePageActsWithoutGestureOtherPagesAndFramesNeedOne) {
  const Origin service{"https", "svc.example", 443};
  constexpr std::string_view kChat = "https://svc.example/chat";
  constexpr std::string_view kOther = "https://other.example/";
  using enum NavOutcome;
  using K = NavigationKind;
  using I = Initiator;
  using F = FrameScope;
  const struct {
    std::string_view label, page, url;
    K kind;
    I initiator;
    F frame;
    NavOutcome outcome;
  } rows[] = {
      // Loads stay loads, whoever asks.
      {"main", kOther, "https://svc.example/chat", K::navigate, I::page, F::any, load},
      {"main", kChat, "about:blank", K::navigate, I::page, F::any, load},
      // The chat page opens links after an await: no gesture needed in the main window.
      {"main", kChat, "https://docs.example/", K::new_window, I::page, F::any, open_externally},
      {"main", kChat, "mailto:a@b.example", K::navigate, I::page, F::any, open_externally},
      {"main", kChat, "http://plain.example/", K::navigate, I::page, F::main, open_externally},
      {"main", kChat, "ambrisa://settings", K::navigate, I::page, F::any, route_deep_link},
      // Any other page, or the service page in another window, needs the user.
      {"main", kOther, "https://ads.example/", K::new_window, I::page, F::any, block},
      {"main", kOther, "https://ads.example/", K::new_window, I::user, F::any, open_externally},
      {"main", kOther, "mailto:a@b.example", K::navigate, I::page, F::any, block},
      {"main", kOther, "ambrisa://settings", K::navigate, I::page, F::any, block},
      {"quick", kChat, "mailto:a@b.example", K::navigate, I::page, F::any, block},
      {"main", "http://svc.example/chat", "tel:+1555", K::navigate, I::page, F::any, block},
      // Plain http may be a frame inside the page until its response names the main frame.
      {"main", kChat, "http://frame.example/", K::navigate, I::page, F::any, load},
      {"main", kOther, "http://plain.example/", K::navigate, I::page, F::main, block},
      {"main", kOther, "http://plain.example/", K::navigate, I::user, F::main, open_externally},
      // Never handed over, whoever asks.
      {"main", kChat, "file:///etc/passwd", K::navigate, I::user, F::any, refuse},
      {"main", kChat, "file:///etc/passwd", K::new_window, I::user, F::any, refuse},
      {"main", kOther, "smb://host/share", K::navigate, I::page, F::any, refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " " + std::string(row.page) + " -> " + std::string(row.url));
    const NavigationRequest request{row.label, row.url, row.kind, row.initiator, row.frame,
                                    std::string(row.page)};
    EXPECT_EQ(decide_navigation(request, service), row.outcome);
  }
}

}  // namespace
}  // namespace amb
