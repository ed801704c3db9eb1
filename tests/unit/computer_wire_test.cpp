#include "computer/wire.h"

#include <gtest/gtest.h>

namespace amb {
namespace {

using nlohmann::json;

TEST(Wire, OnlyObjectsOfTheTwentyTypesGoOut) {
  for (std::string_view type : kOutgoingTypes)
    EXPECT_TRUE(encode_outgoing({{"type", type}})) << type;
  const json refused[] = {
      json::array({{{"type", "prompt"}}}),
      {{"type", "Prompt"}},
      {{"type", "PROMPT"}},
      {{"type", "prompt "}},
      {{"type", "exit"}},
      {{"type", "started"}},
      {{"type", 3}},
      {{"type", nullptr}},
      {{"text", "no type"}},
      json("prompt"),
      json(nullptr),
      json::object(),
  };
  for (const json& msg : refused) {
    Result<std::string> line = encode_outgoing(msg);
    ASSERT_FALSE(line) << msg;
    EXPECT_EQ(line.error(), "bad message");
  }
}

TEST(Wire, CompactWithKeysInAscendingOrder) {
  // Keys as the page wrote them: type first.
  const json msg = json::parse(R"({"type":"prompt","text":"line one\nline two","images":[
      {"name":"a.png","dataUrl":"data:image/png;base64,AA=="}],"now":true})");
  EXPECT_EQ(encode_outgoing(msg).value(),
            R"({"images":[{"dataUrl":"data:image/png;base64,AA==","name":"a.png"}],)"
            R"("now":true,"text":"line one\nline two","type":"prompt"})");
}

TEST(Wire, FortyMillionBytesPassOneMoreDoesNot) {
  // {"text":"…","type":"prompt"} is 27 bytes besides the text.
  json msg = {{"type", "prompt"}, {"text", std::string(kMaxOutgoingBytes - 27, 'x')}};
  Result<std::string> exact = encode_outgoing(msg);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact.value().size(), 40'000'000u);
  msg["text"].get_ref<std::string&>().push_back('x');
  Result<std::string> over = encode_outgoing(msg);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "too large");
}

TEST(Wire, NoRecordIsNotRunning) {
  ProcessReaper reaper;
  AgentTable table(reaper);
  EXPECT_EQ(send_line(table, "/p", "{}"), "not running");
}

}  // namespace
}  // namespace amb
