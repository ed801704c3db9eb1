#include <gtest/gtest.h>

#include "update/archive_names.h"
#include "update/update_errors.h"

namespace amb {
namespace {

TEST(UpdateArchiveNames, EntryNamesBecomePlainRelativePathsOrAreRefused) {
  const std::string absolute(update_error::kAbsoluteName), leaves(update_error::kNameLeaves);
  const std::pair<const char*, std::string> rows[] = {
      {"ambrisa", "ambrisa"},
      {"./ambrisa", "ambrisa"},
      {"./resources/cli/", "resources/cli"},
      {"resources//./cli/x.js", "resources/cli/x.js"},
      {"./", ""},
      {".", ""},
      {"", ""},
      {"..x/x..", "..x/x.."},  // dots inside a component are just characters
      {"/etc/passwd", "error: " + absolute + "/etc/passwd"},
      {"//x", "error: " + absolute + "//x"},
      {"..", "error: " + leaves + ".."},
      {"../x", "error: " + leaves + "../x"},
      {"a/../../x", "error: " + leaves + "a/../../x"},
      {"a/..", "error: " + leaves + "a/.."},  // even one that stays inside
      {"./a/./../b", "error: " + leaves + "./a/./../b"},
  };
  for (const auto& [name, expected] : rows) {
    SCOPED_TRACE(name);
    auto result = release_entry_name(name);
    EXPECT_EQ(result ? result.value() : "error: " + result.error(), expected);
  }
}

TEST(UpdateArchiveNames, LinksMayOnlyPointInsideTheVersionFolder) {
  const struct {
    const char* link;
    const char* target;
    bool inside;
  } rows[] = {
      {"latest", "resources/cli", true},
      {"resources/latest", "cli", true},
      {"resources/cli/program", "../../ambrisa", true},
      {"resources/here", ".", true},
      {"resources/top", "..", true},
      {"a/b/c", "../../x/./y/../z", true},
      {"latest", "..", false},
      {"resources/up", "../..", false},
      {"resources/cli/out", "../../../x", false},
      {"a/b", "../x/../../y", false},  // climbs out after going down and up again
      {"etc", "/etc", false},
      {"same", "/work/root/versions/1.0.0/ambrisa",
       false},  // absolute even when it would land inside
      {"empty", "", false},
      {"", "x", false},  // the folder itself is no link
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.link) + " -> " + row.target);
    EXPECT_EQ(link_stays_inside(row.link, row.target), row.inside);
  }
}

}  // namespace
}  // namespace amb
