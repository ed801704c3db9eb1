#include <gtest/gtest.h>

#include "update/release_comment.h"
#include "update/update_errors.h"

namespace amb {
namespace {

TEST(UpdateReleaseComment, OnlyTheExactCommentOfTheOfferedVersionPasses) {
  EXPECT_EQ(release_comment("0.6.0"), "ambrisa 0.6.0 linux-x86_64");
  const struct {
    const char* comment;
    const char* version;
    bool passes;
  } rows[] = {
      {"ambrisa 0.6.0 linux-x86_64", "0.6.0", true},
      {"ambrisa 1.0.0-rc.1+build.5 linux-x86_64", "1.0.0-rc.1+build.5", true},
      {"ambrisa 0.5.0 linux-x86_64", "0.6.0", false},  // an older release offered as newer
      {"ambrisa 0.6.0-rc.1 linux-x86_64", "0.6.0", false},
      {"ambrisa 0.6.0 linux-x86_64", "0.6.0-rc.1", false},
      {"ambrisa 0.6.0+1 linux-x86_64", "0.6.0", false},
      {"ambrisa 0.6.0 linux-aarch64", "0.6.0", false},
      {"ambrisa 0.6.0 linux-x86_64 ", "0.6.0", false},
      {"Ambrisa 0.6.0 linux-x86_64", "0.6.0", false},
      {"timestamp:1700000000\tfile:ambrisa-0.6.0-linux-x86_64.tar.gz\thashed", "0.6.0", false},
      {"", "0.6.0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.comment);
    const auto error = check_release_comment(row.comment, row.version);
    EXPECT_EQ(!error, row.passes);
    if (error) {
      EXPECT_EQ(*error, std::string(update_error::kCommentOtherVersion) + row.comment);
    }
  }
}

}  // namespace
}  // namespace amb
