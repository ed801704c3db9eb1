#include "app/deep_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace amb {
namespace {

struct PathRow {
  std::string link;
  std::optional<std::string> path;
};

void expect_paths(const std::vector<PathRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.link));
    EXPECT_EQ(deep_link_path(row.link), row.path);
  }
}

TEST(DeepLinkPath, MapsOurLinksToInAppPaths) {
  expect_paths({
      {"ambrisa://settings", "/settings"},
      {"ambrisa://chat/abc/", "/chat/abc"},
      {"ambrisa://chat/abc///", "/chat/abc"},
      {"ambrisa://x", "/x"},
      {"ambrisa://a/b?c=d", "/a/b"},
      {"ambrisa://a/b#frag", "/a/b"},
      {"ambrisa://a/b?x=../..#//", "/a/b"},
      {"ambrisa://Settings", "/Settings"},
      {"AMBRISA://settings", "/settings"},
      {"ambrisa:settings", "/settings"},
      {"ambrisa://user@settings", "/settings"},
      {"ambrisa://user:pw@settings/x", "/settings/x"},
      {"ambrisa://settings:8080/x", "/settings/x"},
      {"ambrisa://a-b_c/D-9", "/a-b_c/D-9"},
  });
}

TEST(DeepLinkPath, EmptyOrUnsafePathsFallBackToChat) {
  expect_paths({
      {"ambrisa://", "/chat"},
      {"ambrisa:", "/chat"},
      {"ambrisa:///", "/chat"},
      {"ambrisa://?q=1", "/chat"},
      {"ambrisa://..", "/chat"},
      {"ambrisa://a/../b", "/chat"},
      {"ambrisa://a/..", "/chat"},
      {"ambrisa://a//b", "/chat"},
      {"ambrisa:/settings", "/chat"},  // no authority, so the path's own slash doubles up
      {"ambrisa:////evil.example", "/chat"},
      {"ambrisa://x/a%20b", "/chat"},
      {"ambrisa://x/%2e%2e", "/chat"},
      {"ambrisa://x/a.b", "/chat"},
      {"ambrisa://x/a+b", "/chat"},
      {"ambrisa://x/a:b", "/chat"},
      {"ambrisa://x/a@b", "/chat"},
      {"ambrisa://x/a;b", "/chat"},
      {"ambrisa://x/<script>", "/chat"},
      {"ambrisa://caf\xc3\xa9", "/chat"},
      {"ambrisa://x/\xd0\xb0\xd0\xb1", "/chat"},
      {"ambrisa://[::1]/x", "/chat"},
      // Ours, but not even well-formed addresses.
      {"ambrisa://settings\n", "/chat"},
      {"ambrisa://a b", "/chat"},
      {"ambrisa://x\\y", "/chat"},
      {"ambrisa://settings:99999", "/chat"},
      {"AMBRISA://[::1", "/chat"},
  });
}

TEST(DeepLinkPath, LengthLimitIsTwoHundredBytesAfterTrimming) {
  const std::string a199(199, 'a');
  const std::string a200(200, 'a');
  expect_paths({
      {"ambrisa://" + a199, "/" + a199},
      {"ambrisa://" + a199 + "/", "/" + a199},
      {"ambrisa://" + a200, "/chat"},
      {"ambrisa://x/" + std::string(197, 'b'), "/x/" + std::string(197, 'b')},
      {"ambrisa://x/" + std::string(198, 'b'), "/chat"},
  });
}

TEST(DeepLinkPath, OtherLinksHaveNoPath) {
  expect_paths({
      {"https://x/y", std::nullopt},
      {"https://a b", std::nullopt},
      {"ambrisax://settings", std::nullopt},
      {"ambrisa", std::nullopt},
      {"settings", std::nullopt},
      {"", std::nullopt},
      {" ambrisa://settings", std::nullopt},
  });
}

TEST(IsDeepLink, OurSchemeInAnyCaseWhetherOrNotTheRestParses) {
  const struct {
    std::string_view text;
    bool link;
  } rows[] = {
      {"ambrisa:", true},   {"ambrisa://a b", true},      {"AmBrIsA://settings", true},
      {"ambrisa", false},   {"ambrisax:", false},         {"ambris:", false},
      {" ambrisa:", false}, {"https://ambrisa:x", false}, {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_deep_link(row.text), row.link);
  }
}

TEST(LinkTarget, RoutesByExactHost) {
  const struct {
    std::string_view link;
    LinkTarget target;
  } rows[] = {
      {"ambrisa://ask", LinkTarget::quick},
      {"ambrisa://ask/", LinkTarget::quick},
      {"ambrisa://ask?q=hi", LinkTarget::quick},
      {"AMBRISA://ask", LinkTarget::quick},
      {"ambrisa://user@ask", LinkTarget::quick},
      {"ambrisa://computer", LinkTarget::computer},
      {"ambrisa://computer/x", LinkTarget::computer},
      {"ambrisa://ASK", LinkTarget::main},
      {"ambrisa://Computer", LinkTarget::main},
      {"ambrisa://asking", LinkTarget::main},
      {"ambrisa://ask.example", LinkTarget::main},
      {"ambrisa:ask", LinkTarget::main},
      {"ambrisa:///ask", LinkTarget::main},
      {"ambrisa://settings", LinkTarget::main},
      {"https://ask", LinkTarget::main},
      {"other://computer", LinkTarget::main},
      {"ambrisa://ask x", LinkTarget::main},
      {"", LinkTarget::main},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    EXPECT_EQ(link_target(row.link), row.target);
  }
}

TEST(IsProgramLink, RequiresExactPrefix) {
  const struct {
    std::string_view arg;
    bool link;
  } rows[] = {
      {"ambrisa:", true},
      {"ambrisa://settings", true},
      {"ambrisa:anything at all", true},
      {"AMBRISA://settings", false},
      {"Ambrisa://settings", false},
      {"ambrisa", false},
      {"ambrisa/", false},
      {" ambrisa://x", false},
      {"--ambrisa:x", false},
      {"https://ambrisa:x", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arg);
    EXPECT_EQ(is_program_link(row.arg), row.link);
  }
}

}  // namespace
}  // namespace amb
