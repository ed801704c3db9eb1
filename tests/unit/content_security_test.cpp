#include "core/content_security.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>

#include "core/config.h"

namespace amb {
namespace {

TEST(ContentSecurityPolicy, NamesScriptHashNonceAndServiceOrigin) {
  EXPECT_EQ(content_security_policy("q83vEjRWeJq8zN7/AAAAAA==", "abcdEFGH1234+/==", "https://chat.example.test:8443"),
            "default-src 'self'; script-src 'self' 'sha256-q83vEjRWeJq8zN7/AAAAAA=='; "
            "style-src 'self' 'unsafe-inline' 'nonce-abcdEFGH1234+/=='; img-src 'self' data: blob:; "
            "connect-src 'self' https://chat.example.test:8443; frame-src 'none'; object-src 'none'; "
            "base-uri 'none'; form-action 'none'");
}

TEST(StyleNonce, IsSixteenRandomBytesInStandardBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string nonce = make_style_nonce();
    ASSERT_EQ(nonce.size(), 24u) << nonce;
    unsigned char bytes[32];
    size_t length = 0;
    ASSERT_EQ(sodium_base642bin(bytes, sizeof bytes, nonce.c_str(), nonce.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0)
        << nonce;
    EXPECT_EQ(length, 16u);
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 200u) << "nonces repeat";
}

TEST(NoncePlaceholder, EveryOccurrenceIsReplaced) {
  const std::string p(config::kStyleNoncePlaceholder);
  struct Case {
    std::string html, nonce, expected;
  };
  const Case cases[] = {
      {"", "N", ""},
      {"<style>a{}</style>", "N", "<style>a{}</style>"},
      {"<style nonce=\"" + p + "\">", "N0+/=", "<style nonce=\"N0+/=\">"},
      {p + "x" + p, "N", "NxN"},
      {p + p + p, "N", "NNN"},
      {"__STYLE_NONCE_ " + p.substr(1), "N", "__STYLE_NONCE_ " + p.substr(1)},  // near misses stay
      // A nonce that itself looks like the placeholder must not be replaced again.
      {"a" + p + "b" + p, p + "!", "a" + p + "!b" + p + "!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_nonce_placeholder(c.html, c.nonce), c.expected) << "html: " << c.html;
  }
}

}  // namespace
}  // namespace amb
