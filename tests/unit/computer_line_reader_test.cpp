/*
 * Checks how raw output is cut into lines, how a finished line is sorted, and how the end of error
 * output is kept. LineFramer takes chunks of any length and passes whole lines to a callback,
 * whose verdict can end the reading. read_line then tells JSON objects from lines to skip, from
 * lines nested too deeply and from broken UTF-8, which stops the reading. ErrorTail works on its
 * own and holds a bounded tail that is cut between characters. The tests share no state.
 */
#include "computer/line_reader.h"

#include <gtest/gtest.h>

#include "computer/agent_readers.h"
#include "computer/error_tail.h"

namespace amb {
namespace {

using Lines = std::vector<std::string>;

struct Collected {
  Lines lines;
  // One entry per line over the cap: its length in bytes without the line feed.
  std::vector<std::size_t> skipped;
};

Collected frame(const std::vector<std::string>& chunks, std::size_t max_line = kMaxLineBytes) {
  Collected out;
  LineFramer framer(
      [&](std::string_view line) {
        // Copies the line, because the view may point into memory that the framer uses again.
        out.lines.emplace_back(line);
        return LineFramer::Verdict::more;
      },
      [&](std::size_t bytes) { out.skipped.push_back(bytes); }, max_line);
  for (const std::string& chunk : chunks) framer.feed(chunk);
  // Needed for a last line without a line feed: it is handed out, or counted as skipped, here.
  framer.finish();
  return out;
}

// One "\r" directly before the "\n" belongs to the line end, even when a read ends between them.
// With "a\r\r\n" the first "\r" therefore stays in the line.
TEST(LineFramer, SplitsAtLineFeedsAcrossReads) {
  struct Row {
    std::vector<std::string> chunks;
    Lines lines;
  } rows[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\r", "\nb"}, {"a", "b"}},  // the "\r" and its "\n" in different reads
      {{"ab", "c", "d\ne"}, {"abcd", "e"}},
      {{"\n\n"}, {"", ""}},
      {{"a\rb\n"}, {"a\rb"}},  // a lone "\r" stays
      {{"a\r\r\n"}, {"a\r"}},
      {{"last without end"}, {"last without end"}},
      {{}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(frame(row.chunks).lines, row.lines);
}

// The long line is spread over three chunks, 7 + 13 + 3 = 23 bytes, and reported once. The framer
// then picks up again at "next". The last line, 16 bytes with no end, is reported by finish().
TEST(LineFramer, LinesOverTheCapAreSkippedToTheirEnd) {
  const Collected out =
      frame({"short\n0123456", "789abcdefghij", "klm\nnext\n", "0123456789abcdef"}, 10);
  EXPECT_EQ(out.lines, (Lines{"short", "next"}));
  EXPECT_EQ(out.skipped, (std::vector<std::size_t>{23, 16}));
  EXPECT_EQ(frame({"0123456789\n"}, 10).lines, Lines{"0123456789"});  // exactly the cap
}

TEST(LineFramer, AFortyMegabyteLinePasses) {
  std::string line(40'000'000, 'x');
  // Overwrites nine characters with nine, so the length stays at 40,000,000.
  line.replace(0, 9, "{\"t\":\"a\"}");
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < line.size(); at += 8192) chunks.push_back(line.substr(at, 8192));
  chunks.emplace_back("\n");
  const Collected out = frame(chunks);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].size(), line.size());
  EXPECT_TRUE(out.skipped.empty());
}

// "b" lies in the same chunk as "stop" and is not handed out. The stop is lasting: a later feed()
// returns it again without calling back.
TEST(LineFramer, AStopEndsTheReading) {
  Lines lines;
  LineFramer framer([&](std::string_view line) {
    lines.emplace_back(line);
    return line == "stop" ? LineFramer::Verdict::stop : LineFramer::Verdict::more;
  });
  EXPECT_EQ(framer.feed("a\nstop\nb\n"), LineFramer::Verdict::stop);
  EXPECT_EQ(framer.feed("c\n"), LineFramer::Verdict::stop);
  EXPECT_EQ(lines, (Lines{"a", "stop"}));
}

// The check for UTF-8 comes before the one for JSON: "caf\xe9" is no JSON, yet it stops the
// reading instead of being skipped.
TEST(OutputLine, ObjectsAreMessagesOtherJsonAndTextSkippedBrokenUtf8Stops) {
  struct Row {
    std::string line;
    LineKind kind;
  } rows[] = {
      {R"({"type":"ready"})", LineKind::message},
      {R"({})", LineKind::message},
      {R"(  {"text":"ü"}  )", LineKind::message},
      {"", LineKind::skip},
      {"plain text", LineKind::skip},
      {R"(["a"])", LineKind::skip},
      {"42", LineKind::skip},
      {R"({"type":)", LineKind::skip},
      {"{\"text\":\"\xff\"}", LineKind::stop},
      {"caf\xe9", LineKind::stop},
  };
  for (const Row& row : rows) {
    nlohmann::json message;
    EXPECT_EQ(read_line(row.line, message), row.kind) << row.line;
  }
}

// 512 levels are allowed. The outer object is one of them, so 511 arrays just fit and 512 do not;
// 511 arrays around another object make 1 + 511 + 1 = 513. In the last row broken UTF-8 outranks
// the depth.
TEST(OutputLine, LinesNestedDeeperThan512LevelsAreNoMessages) {
  // An object whose "a" holds `arrays` nested arrays: 1 + arrays levels.
  const auto nested = [](std::size_t arrays, std::string inner = "") {
    return "{\"a\":" + std::string(arrays, '[') + inner + std::string(arrays, ']') + "}";
  };
  const std::string brackets(600, '[');
  struct Row {
    std::string line;
    LineKind kind;
  } rows[] = {
      {nested(511), LineKind::message},
      {nested(512), LineKind::too_deep},
      {nested(300000), LineKind::too_deep},
      {std::string(513, '['), LineKind::too_deep},  // not an object, and too deep to look at
      {nested(511, "{\"b\":1}"), LineKind::too_deep},
      // Brackets inside texts are no nesting, also after an escaped quote.
      {"{\"t\":\"" + brackets + "\"}", LineKind::message},
      {"{\"t\":\"\\\"" + brackets + "\", \"u\":\"\\\\\"}", LineKind::message},
      {nested(512) + "\xff", LineKind::stop},
  };
  for (const Row& row : rows) {
    nlohmann::json message;
    EXPECT_EQ(read_line(row.line, message), row.kind) << row.line.substr(0, 40);
  }
}

// A cut inside a character moves forward, so the result may be shorter than the maximum but not
// longer. Of the 8 bytes of two emoji, the last 5 begin inside the first one, which leaves 4.
TEST(ErrorTail, CutsAtCharacterBoundaries) {
  struct Row {
    std::string tail;
    std::size_t max;
    std::string kept;
  } rows[] = {
      {"abcdef", 4, "cdef"}, {"abc", 4, "abc"},
      {"aéb", 3, "éb"},  // 'é' is two bytes: the cut lands before it
      {"aéb", 2, "b"},   // the cut falls inside 'é': moved past it
      {"😀😀", 5, "😀"},    // four-byte characters
      {"😀😀", 3, ""},
  };
  for (const Row& row : rows) EXPECT_EQ(keep_last_bytes(row.tail, row.max), row.kept);
  EXPECT_EQ(last_chars("aé😀b", 2), "😀b");
  EXPECT_EQ(last_chars("ab", 5), "ab");
}

TEST(ErrorTail, KeepsTheLast4000BytesAndGivesTheLast1500Characters) {
  ErrorTail tail;
  std::string written;
  for (int i = 0; i < 1000; ++i) {
    const std::string chunk = "line " + std::to_string(i) + " é\n";
    tail.append(chunk);
    written += chunk;
  }
  const std::string exit_text = tail.exit_text();
  // 1500 characters of these lines take well under 4000 bytes, so the cut by bytes does not show
  // and the whole text gives the same end.
  EXPECT_EQ(exit_text, std::string(last_chars(written, 1500)));

  ErrorTail wide;
  // The last 4000 bytes hold 2000 of these characters, enough for the 1500 asked for.
  for (int i = 0; i < 3000; ++i) wide.append("é");  // 6000 bytes
  EXPECT_EQ(wide.exit_text(), [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "é";
    return s;
  }());

  // Each chunk is converted on its own: a character split between two reads is lost to U+FFFD.
  ErrorTail split;
  split.append("a\xc3");
  split.append("\xa9z");
  EXPECT_EQ(split.exit_text(), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace amb
