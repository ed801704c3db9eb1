#include <gtest/gtest.h>

#include "update/endpoint.h"

namespace amb {
namespace {

TEST(UpdateEndpoint, FillsPlaceholdersWrittenPlainlyOrPercentEncoded) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://s.example/desktop/latest.json", "https://s.example/desktop/latest.json"},
      {"https://s.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
       "https://s.example/linux/x86_64/0.5.1?b=archive"},
      {"https://s.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
       "?b=%7B%7Bbundle_type%7D%7D",
       "https://s.example/linux-x86_64/0.5.1?b=archive"},
      {"https://s.example/%7b%7btarget%7d%7d", "https://s.example/linux"},
      // Mixed within one address, and twice.
      {"https://s.example/{{arch}}/%7B%7Barch%7D%7D", "https://s.example/x86_64/x86_64"},
      // Not placeholders: other names, other case of the name, braces left open, half-encoded.
      {"https://s.example/{{os}}/{{Target}}/{{target}/{target}}/%7B{{target}}",
       "https://s.example/{{os}}/{{Target}}/{{target}/{target}}/%7Blinux"},
      {"https://s.example/%7B%7Btarget}}", "https://s.example/%7B%7Btarget}}"},
  };
  for (const auto& [endpoint, expected] : rows) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(fill_endpoint(endpoint, "0.5.1"), expected);
  }
}

TEST(UpdateEndpoint, AVersionThatLooksLikeAPlaceholderIsNotFilledAgain) {
  EXPECT_EQ(fill_endpoint("https://s.example/{{current_version}}", "{{target}}"),
            "https://s.example/{{target}}");
}

}  // namespace
}  // namespace amb
