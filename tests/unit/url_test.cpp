#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace amb {
namespace {

using namespace std::literals;

struct ParsedRow {
  std::string_view input;
  std::string scheme;
  std::optional<std::string> host = std::nullopt;
  std::optional<int> port = std::nullopt;
  std::string path = "", query = "", fragment = "";
};

TEST(ParseUrl, SplitsAddressIntoParts) {
  const ParsedRow rows[] = {
      {.input = "https://example.com/a/b?q=1#f", .scheme = "https", .host = "example.com",
       .path = "/a/b", .query = "q=1", .fragment = "f"},
      {.input = "HTTPS://Example.COM/Path", .scheme = "https", .host = "example.com",
       .path = "/Path"},
      {.input = "h+t-t.p2://x", .scheme = "h+t-t.p2", .host = "x"},
      // Host case is only folded for schemes whose host names are case-insensitive.
      {.input = "ambrisa://Settings", .scheme = "ambrisa", .host = "Settings"},
      {.input = "WSS://Echo.Example", .scheme = "wss", .host = "echo.example"},
      {.input = "FILE://Server/share", .scheme = "file", .host = "server", .path = "/share"},
      {.input = "file:///etc/passwd", .scheme = "file", .host = "", .path = "/etc/passwd"},
      {.input = "ambrisa://", .scheme = "ambrisa", .host = ""},
      {.input = "ambrisa:", .scheme = "ambrisa"},
      {.input = "ambrisa:settings", .scheme = "ambrisa", .path = "settings"},
      {.input = "mailto:a@b.example", .scheme = "mailto", .path = "a@b.example"},
      {.input = "javascript:alert(1)", .scheme = "javascript", .path = "alert(1)"},
      {.input = "blob:https://x/1", .scheme = "blob", .path = "https://x/1"},
      // Userinfo is dropped; the server is whatever follows the last '@'.
      {.input = "https://user:pw@host.example:8443/p", .scheme = "https", .host = "host.example",
       .port = 8443, .path = "/p"},
      {.input = "https://svc.example@evil.test/", .scheme = "https", .host = "evil.test",
       .path = "/"},
      {.input = "https://a@b@c.example/", .scheme = "https", .host = "c.example", .path = "/"},
      // An '@' after the authority is not userinfo.
      {.input = "https://svc.example/x@evil.test", .scheme = "https", .host = "svc.example",
       .path = "/x@evil.test"},
      {.input = "https://svc.example?u=a@evil.test", .scheme = "https", .host = "svc.example",
       .query = "u=a@evil.test"},
      {.input = "https://svc.example#@evil.test", .scheme = "https", .host = "svc.example",
       .fragment = "@evil.test"},
      {.input = "https://[::1]:8080/x", .scheme = "https", .host = "[::1]", .port = 8080,
       .path = "/x"},
      {.input = "http://[FE80::1]", .scheme = "http", .host = "[fe80::1]"},
      {.input = "https://x.example:/", .scheme = "https", .host = "x.example", .path = "/"},
      {.input = "https://x.example:0", .scheme = "https", .host = "x.example", .port = 0},
      {.input = "https://x.example:65535", .scheme = "https", .host = "x.example", .port = 65535},
      {.input = "https://x.example:00080", .scheme = "https", .host = "x.example", .port = 80},
      {.input = "https://x.example#a?b", .scheme = "https", .host = "x.example",
       .fragment = "a?b"},
      {.input = "https://x.example?a/b#c", .scheme = "https", .host = "x.example",
       .query = "a/b", .fragment = "c"},
      {.input = "https://x.example/a%2e%2e/%41", .scheme = "https", .host = "x.example",
       .path = "/a%2e%2e/%41"},
      {.input = "https://x.example/\xc3\xa9", .scheme = "https", .host = "x.example",
       .path = "/\xc3\xa9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto url = parse_url(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, row.scheme);
    EXPECT_EQ(url->host, row.host);
    EXPECT_EQ(url->port, row.port);
    EXPECT_EQ(url->path, row.path);
    EXPECT_EQ(url->query, row.query);
    EXPECT_EQ(url->fragment, row.fragment);
  }
}

TEST(ParseUrl, RejectsMalformedOrDisguisedAddresses) {
  const std::string_view rows[] = {
      "",
      "settings",
      "/relative/path",
      "//host.example/",
      ":nothing",
      "1http://x",
      "-x:y",
      "ht_tp://x",
      "ht tp://x",
      // Leading/trailing blanks and controls are refused, not trimmed.
      " https://x.example",
      "https://x.example ",
      "\thttps://x.example",
      "https://x.example\n",
      "\x01https://x.example",
      // ...and so are controls, spaces and backslashes anywhere.
      "https://x.example/a b",
      "https://x.exa\tmple/",
      "https://x.example\\@evil.test/",
      "https:\\\\evil.test",
      "https://x.example/\x7f",
      "https://x.example\0.evil.test"sv,
      "java\nscript:alert(1)",
      // Ports must be digits in range.
      "https://x.example:65536",
      "https://x.example:99999999999999999999",
      "https://x.example:-1",
      "https://x.example:+80",
      "https://x.example:8a",
      "https://x.example:0x50",
      "https://[::1",
      "https://[::1]x/",
      "https://[::1]:x/",
  };
  for (const auto row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row)));
    EXPECT_EQ(parse_url(row), std::nullopt);
  }
}

TEST(ParseUrl, EffectivePortFallsBackToSchemeDefault) {
  const struct {
    std::string_view input;
    int port;
  } rows[] = {
      {"https://x.example/", 443},   {"http://x.example/", 80},
      {"HTTP://x.example/", 80},     {"https://x.example:8443/", 8443},
      {"http://x.example:443/", 443}, {"ws://x.example/", -1},
      {"ftp://x.example/", -1},      {"mailto:a@b.example", -1},
      {"app://localhost/", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto url = parse_url(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->effective_port(), row.port);
  }
}

TEST(ParseOrigin, AcceptsBareHttpOrHttpsOrigins) {
  const struct {
    std::string_view input;
    std::string scheme, host;
    int port;
    std::string text;
  } rows[] = {
      {"https://127.0.0.1:47443", "https", "127.0.0.1", 47443, "https://127.0.0.1:47443"},
      {"https://svc.example", "https", "svc.example", 443, "https://svc.example"},
      {"https://svc.example/", "https", "svc.example", 443, "https://svc.example"},
      {"https://svc.example:443", "https", "svc.example", 443, "https://svc.example"},
      {"HTTPS://Svc.Example", "https", "svc.example", 443, "https://svc.example"},
      {"http://localhost:8080/", "http", "localhost", 8080, "http://localhost:8080"},
      {"http://localhost", "http", "localhost", 80, "http://localhost"},
      {"http://localhost:443", "http", "localhost", 443, "http://localhost:443"},
      {"https://[::1]:9000", "https", "[::1]", 9000, "https://[::1]:9000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto origin = parse_origin(row.input);
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->scheme, row.scheme);
    EXPECT_EQ(origin->host, row.host);
    EXPECT_EQ(origin->port, row.port);
    EXPECT_EQ(origin->to_string(), row.text);
  }
}

TEST(ParseOrigin, RejectsAnythingMoreOrLessThanAnOrigin) {
  const std::string_view rows[] = {
      "",
      "svc.example",
      "https:svc.example",
      "https://",
      "https://:443",
      "https://svc.example/chat",
      "https://svc.example//",
      "https://svc.example?x=1",
      "https://svc.example?",
      "https://svc.example#",
      "https://user@svc.example",
      "https://svc.example:99999",
      "ftp://svc.example",
      "wss://svc.example",
      "app://localhost",
      " https://svc.example",
  };
  for (const auto row : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(parse_origin(row).has_value(), false);
  }
}

TEST(ParseServiceOrigin, TakesHttpsOriginsOnly) {
  EXPECT_EQ(parse_service_origin("https://svc.example:8443")->to_string(), "https://svc.example:8443");
  EXPECT_EQ(parse_service_origin("HTTPS://svc.example/")->to_string(), "https://svc.example");
  for (const std::string_view refused : {"http://svc.example", "http://localhost:47443", "https://svc.example/chat", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parse_service_origin(refused).has_value());
  }
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  const Origin service{"https", "svc.example", 443};
  const struct {
    std::string_view input;
    bool same;
  } rows[] = {
      {"https://svc.example/chat", true},
      {"https://svc.example:443/", true},
      {"https://SVC.example", true},
      {"https://user@svc.example/", true},
      {"http://svc.example/", false},
      {"http://svc.example:443/", false},
      {"https://svc.example:8443/", false},
      {"https://sub.svc.example/", false},
      {"https://svc.example.evil.test/", false},
      {"https://svc.example@evil.test/", false},
      {"https://evil.test/?svc.example", false},
      {"https:svc.example", false},
      {"mailto:svc.example", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const auto url = parse_url(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(same_origin(*url, service), row.same);
  }
}

TEST(SameOrigin, NonDefaultPortMustMatchExactly) {
  const Origin service{"https", "127.0.0.1", 47443};
  EXPECT_TRUE(same_origin(*parse_url("https://127.0.0.1:47443/x"), service));
  EXPECT_FALSE(same_origin(*parse_url("https://127.0.0.1/x"), service));
  EXPECT_FALSE(same_origin(*parse_url("https://127.0.0.1:47444/x"), service));
}

}  // namespace
}  // namespace amb
