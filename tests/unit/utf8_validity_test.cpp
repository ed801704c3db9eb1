#include <gtest/gtest.h>

#include "core/utf8.h"

namespace amb {
namespace {

TEST(Utf8Validity, WellFormedAndReplacedByMaximalParts) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Row {
    std::string bytes;
    bool valid;
    std::string replaced;
  } rows[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"ü€😀", true, "ü€😀"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xE0\x80\xAF", false, r + r + r},          // overlong, three parts
      {"\xED\xA0\x80", false, r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", false, r},                      // cut short: one part
      {"\xE2\x82"
       "a",
       false, r + "a"},
      {"\xF0\x9F\x98", false, r},
      {"\x80\x80", false, r + r},  // stray continuation bytes
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid) << row.bytes;
    EXPECT_EQ(to_valid_utf8(row.bytes), row.replaced) << row.bytes;
  }
}

}  // namespace
}  // namespace amb
