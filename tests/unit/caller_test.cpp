/*
 * Checks the three tests that decide which page may call what: whether an address is one of the
 * embedded pages, whether a caller is a given window showing such a page, and whether it is the
 * main window showing the service. All are plain functions of their arguments, so the tests are
 * tables of near misses. An address that is absent or does not parse makes a caller fail. Both
 * caller checks need label and address to fit together.
 */
#include "core/caller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace amb {
namespace {

// The scheme decides alone, compared as a whole and without regard to case: "APP:" counts, "appx:"
// and "ap:" do not. Host, port and path play no part, so a host named app.invalid gives nothing,
// and neither does an address with a space in it.
TEST(IsEmbeddedPage, OnlyTheAssetScheme) {
  const struct {
    std::string_view url;
    bool embedded;
  } rows[] = {
      {"app://localhost/index.html", true},
      {"APP://localhost/quick.html", true},
      {"app:index.html", true},
      {"http://app.invalid/", false},
      {"https://app.invalid/quick.html", false},
      {"HTTP://APP.INVALID/", false},
      {"http://app.invalid:8080/", false},
      {"http://evil.test@app.invalid/", false},
      {"http://app.invalid@evil.test/", false},
      {"http://app.invalid.evil.test/", false},
      {"http://sub.app.invalid/", false},
      {"http://evil.test/app.invalid", false},
      {"http://evil.test/?h=app.invalid", false},
      {"http:app.invalid", false},
      {"ws://app.invalid/", false},
      {"file://app.invalid/", false},
      {"appx://localhost/", false},
      {"ap://localhost/", false},
      {"https://svc.example/", false},
      {"about:blank", false},
      {" app://localhost/", false},
      {"app://localhost/a b", false},
      {"app", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(is_embedded_page(row.url), row.embedded);
  }
}

// Labels are compared byte for byte, without trimming or case folding. An empty label matches an
// empty one: the function compares and does not judge the label.
TEST(WindowCheck, NeedsExactLabelAndAnEmbeddedPage) {
  const struct {
    Caller caller;
    std::string_view label;
    bool ok;
  } rows[] = {
      {{"quick", "app://localhost/quick.html"}, "quick", true},
      {{"quick", "http://app.invalid/quick.html"}, "quick", false},
      {{"quick", "app://localhost/quick.html"}, "computer", false},
      {{"Quick", "app://localhost/quick.html"}, "quick", false},
      {{"quick ", "app://localhost/quick.html"}, "quick", false},
      {{"", "app://localhost/quick.html"}, "", true},
      {{"quick", std::nullopt}, "quick", false},
      {{"quick", ""}, "quick", false},
      {{"quick", "not an address"}, "quick", false},
      {{"quick", "https://svc.example/"}, "quick", false},
      {{"quick", "http://app.invalid.evil.test/"}, "quick", false},
  };
  for (const auto& row : rows) {
    // The placeholder tells a caller with no address from one whose address is an empty string;
    // the table has both.
    SCOPED_TRACE(row.caller.label + " " + row.caller.url.value_or("<none>") + " as " +
                 std::string(row.label));
    EXPECT_EQ(window_check(row.caller, row.label), row.ok);
  }
}

TEST(ServicePageCheck, NeedsMainWindowOnServiceOverHttps) {
  const Origin service{"https", "svc.example", 443};
  const struct {
    Caller caller;
    bool ok;
  } rows[] = {
      {{"main", "https://svc.example/chat"}, true},
      {{"main", "https://svc.example"}, true},
      {{"main", "https://svc.example:443/x?y#z"}, true},
      {{"main", "HTTPS://SVC.EXAMPLE/chat"}, true},
      {{"main", "https://user@svc.example/"}, true},
      {{"Main", "https://svc.example/chat"}, false},
      {{"quick", "https://svc.example/chat"}, false},
      {{"main", std::nullopt}, false},
      {{"main", "https://svc.example/a b"}, false},
      {{"main", "http://svc.example/chat"}, false},
      {{"main", "wss://svc.example/chat"}, false},
      {{"main", "https://svc.example:8443/chat"}, false},
      {{"main", "https://sub.svc.example/chat"}, false},
      {{"main", "https://svc.example.evil.test/"}, false},
      {{"main", "https://svc.example@evil.test/"}, false},
      {{"main", "https://evil.test/svc.example"}, false},
      {{"main", "app://localhost/index.html"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caller.label + " " + row.caller.url.value_or("<none>"));
    EXPECT_EQ(service_page_check(row.caller, service), row.ok);
  }
}

// An address without a port stands for 443 and so does not match a service on 47443; the port has
// to be written out.
TEST(ServicePageCheck, HonoursNonDefaultServicePort) {
  const Origin service{"https", "127.0.0.1", 47443};
  EXPECT_TRUE(service_page_check({"main", "https://127.0.0.1:47443/chat"}, service));
  EXPECT_FALSE(service_page_check({"main", "https://127.0.0.1/chat"}, service));
  EXPECT_FALSE(service_page_check({"main", "https://127.0.0.1:47444/chat"}, service));
}

// Here the address equals the service's origin in every part and is still refused, so https is a
// condition of its own and does not merely follow from the comparison.
TEST(ServicePageCheck, PlainHttpNeverCountsEvenForAnHttpService) {
  const Origin service{"http", "localhost", 8080};
  EXPECT_FALSE(service_page_check({"main", "http://localhost:8080/chat"}, service));
}

}  // namespace
}  // namespace amb
