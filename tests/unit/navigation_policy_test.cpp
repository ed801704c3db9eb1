#include "app/navigation_policy.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace amb
