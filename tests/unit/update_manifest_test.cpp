#include <gtest/gtest.h>

#include "update/endpoint.h"
#include "update/manifest.h"

namespace amb {
namespace {

constexpr const char* kRunning = "0.5.1";

// The check's answer for `body`: "none", "update <version> <url> <signature>" or "error".
std::string answer_for(const std::string& body) {
  auto manifest = parse_manifest(body);
  if (!manifest) return "error";
  auto answer = offered_update(manifest.value(), kRunning, kPlatformKeys);
  if (!answer) return "error";
  if (std::holds_alternative<NoUpdate>(answer.value())) return "none";
  const auto& found = std::get<FoundUpdate>(answer.value());
  return "update " + found.version + " " + found.url + " " + found.signature;
}

TEST(UpdateManifest, LooksThePlatformRecordUpInItsOrder) {
  const std::pair<const char*, const char*> rows[] = {
      // The key with the bundle type.
      {R"({"version":"0.6.0","platforms":{"linux-x86_64-archive":{"url":"https://a/1","signature":"S1"}}})",
       "update 0.6.0 https://a/1 S1"},
      // The plain key.
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"S2"}}})",
       "update 0.6.0 https://a/2 S2"},
      // Both: the one with the bundle type wins, whatever the order in the text.
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"S2"},
          "linux-x86_64-archive":{"url":"https://a/1","signature":"S1"}}})",
       "update 0.6.0 https://a/1 S1"},
      // A single platform at the top level, with the optional fields.
      {R"({"version":"0.6.0","notes":"n","pub_date":"2024-05-01T10:00:00Z","url":"https://a/3","signature":"S3"})",
       "update 0.6.0 https://a/3 S3"},
      // `platforms` takes precedence over top-level fields.
      {R"({"version":"0.6.0","url":"https://a/3","signature":"S3","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"S2"}}})",
       "update 0.6.0 https://a/2 S2"},
      // A pre-release of a later version is newer; one of the running version is not.
      {R"({"version":"0.6.0-rc.1","url":"https://a/4","signature":"S4"})", "update 0.6.0-rc.1 https://a/4 S4"},
      {R"({"version":"0.5.1-rc.1","url":"https://a/4","signature":"S4"})", "none"},
      // Equal or older: no update, whatever else the manifest holds or lacks.
      {R"({"version":"0.5.1","platforms":{"linux-x86_64":{"url":"https://a/2","signature":"S2"}}})", "none"},
      {R"({"version":"0.5.1+build.7","url":"https://a/3","signature":"S3"})", "none"},
      {R"({"version":"0.4.9","platforms":{"windows-x86_64":{"url":"https://w","signature":"W"}}})", "none"},
      // Newer, but nothing for this platform or an incomplete record: the check fails.
      {R"({"version":"0.6.0","platforms":{"windows-x86_64-nsis":{"url":"https://w","signature":"W"}}})", "error"},
      {R"({"version":"0.6.0","platforms":{"linux-aarch64":{"url":"https://w","signature":"W"}}})", "error"},
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://a/2"}}})", "error"},
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"signature":"S2"}}})", "error"},
      {R"({"version":"0.6.0","url":"https://a/3"})", "error"},
      {R"({"version":"0.6.0"})", "error"},
      // An incomplete record under the first key is not skipped for the second.
      {R"({"version":"0.6.0","platforms":{"linux-x86_64-archive":{"url":"https://a/1"},
          "linux-x86_64":{"url":"https://a/2","signature":"S2"}}})",
       "error"},
  };
  for (const auto& [body, expected] : rows) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answer_for(body), expected);
  }
}

TEST(UpdateManifest, RefusesWhatIsNotAManifest) {
  const char* bodies[] = {
      "",
      "not json",
      "<html>502 Bad Gateway</html>",
      "[]",
      "\"0.6.0\"",
      "null",
      R"({"version":"0.6.0","platforms":{})",         // cut short
      R"({"platforms":{}})",                          // no version
      R"({"version":6})",                             // version of the wrong type
      R"({"version":"v0.6.0","url":"u","signature":"s"})",  // not a semantic version
      R"({"version":"latest","url":"u","signature":"s"})",
      R"({"version":"0.6.0","platforms":[]})",
      R"({"version":"0.6.0","platforms":{"linux-x86_64":"https://a"}})",
      R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
      R"({"version":"0.6.0","url":"u","signature":["s"]})",
      R"({"version":"0.6.0","url":"u","signature":"s","notes":{}})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_manifest(body));
  }
}

TEST(UpdateManifest, AMissingRecordErrorNamesThePlatform) {
  auto manifest = parse_manifest(R"({"version":"1.0.0","platforms":{"darwin-aarch64":{}}})");
  ASSERT_TRUE(manifest);
  auto answer = offered_update(manifest.value(), kRunning, kPlatformKeys);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("linux-x86_64-archive"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace amb
