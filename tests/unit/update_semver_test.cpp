#include <gtest/gtest.h>

#include "update/semver.h"

namespace amb {
namespace {

TEST(UpdateSemver, OrdersVersionsByPrecedence) {
  // Each row is older than the next.
  const char* ascending[] = {
      "0.5.1-alpha",  "0.5.1-alpha.1", "0.5.1-alpha.beta", "0.5.1-beta", "0.5.1-beta.2",
      "0.5.1-beta.11", "0.5.1-rc.1",   "0.5.1",            "0.5.2",      "0.5.10",
      "0.10.0",       "1.0.0-0",       "1.0.0-1",          "1.0.0-a",    "1.0.0",
      "1.99.99",      "2.0.0",         "18446744073709551615.0.0",
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto older = parse_semver(ascending[i]);
    const auto newer = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(older && newer);
    EXPECT_LT(*older, *newer);
    EXPECT_GT(*newer, *older);
  }
}

TEST(UpdateSemver, BuildMetadataTakesNoPartInPrecedence) {
  const std::pair<const char*, const char*> equal[] = {
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0+20240101", "1.0.0"},
      {"1.0.0-rc.1+exp.sha.5114f85", "1.0.0-rc.1"},
  };
  for (const auto& [a, b] : equal) {
    SCOPED_TRACE(std::string(a) + " == " + b);
    ASSERT_TRUE(parse_semver(a) && parse_semver(b));
    EXPECT_EQ(*parse_semver(a) <=> *parse_semver(b), std::strong_ordering::equal);
  }
}

TEST(UpdateSemver, RefusesWhatIsNotAStrictVersion) {
  const char* bad[] = {"",        "1",          "1.0",         "1.0.0.0",      "v1.0.0",
                       " 1.0.0",  "1.0.0 ",     "01.0.0",      "1.00.0",       "1.0.00",
                       "1.0.0-",  "1.0.0+",     "1.0.0-a..b",  "1.0.0-01",     "1.0.0-a_b",
                       "1.0.0+a+b", "-1.0.0",   "1.-1.0",      "1..0",         "a.b.c",
                       "18446744073709551616.0.0", "1.0.0-\xC3\xA9"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semver(text));
  }
  // Leading zeros are fine in alphanumeric identifiers and in build metadata.
  EXPECT_TRUE(parse_semver("1.0.0-0a"));
  EXPECT_TRUE(parse_semver("1.0.0+001"));
}

}  // namespace
}  // namespace amb
