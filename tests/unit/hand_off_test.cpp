#include "app/hand_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.h"
#include "app/main_window.h"
#include "app/quick_window.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using Ops = std::vector<std::string>;
using Texts = std::vector<std::string>;

const Origin kService{"https", "svc.example", 443};
constexpr const char* kQuickPage = "app://localhost/quick.html";
constexpr const char* kChat = "https://svc.example/chat";

// A picture data URL of exactly `bytes` bytes; `tag` tells pictures of one size apart.
std::string picture(std::size_t bytes, char tag = 'A') {
  std::string url = "data:image/png;base64,";
  if (bytes < url.size()) return url.substr(0, bytes);
  url.resize(bytes, tag);
  return url;
}

// Both commands behind the access policy, on a headless shell with a visible quick window and a
// main window, and a clock the test moves by hand.
struct Fixture {
  HeadlessShell shell;
  AppState state;
  Dispatcher dispatcher;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;

  Fixture() {
    register_hand_off_commands(dispatcher, {shell, state, kService, [this] { return now; }});
    shell.on_bridge_call(
        [this](BridgeCall call) { handle_bridge_call(dispatcher, kService, call); });
    shell.create_window(quick_window_spec(UiLanguage::english));
    shell.create_window(main_window_spec("index.html", true));
    shell.windows.at("quick").visible = true;
    shell.windows.at("main").url = kChat;
    shell.operations.clear();
  }

  Outcome submit(json args, const char* label = "quick", const char* url = kQuickPage) {
    return shell.call("quick_submit", std::move(args), label, url);
  }
  Outcome take(const char* label = "main", const char* url = kChat) {
    return shell.call("desktop_take_pending", {}, label, url);
  }
  // The chat page's answer; fails the test when the call was rejected.
  ordered_json taken(const char* label = "main", const char* url = kChat) {
    Outcome outcome = take(label, url);
    EXPECT_TRUE(std::holds_alternative<ordered_json>(outcome));
    return std::holds_alternative<ordered_json>(outcome) ? std::get<ordered_json>(outcome)
                                                         : ordered_json();
  }
  bool quick_visible() { return shell.windows.at("quick").visible; }
};

TEST(PictureIntake, LimitsOfCountSizeAndRunningTotal) {
  const std::size_t big = kPictureLimitBytes - 1;  // the largest picture that is accepted
  // Candidates are built per row from {size, tag}; the expectation names them by position, so
  // only one row's pictures of many megabytes exist at a time.
  struct Row {
    const char* what;
    std::vector<std::pair<std::size_t, char>> candidates;
    std::vector<std::size_t> expected;
    Texts literal = {};  // candidates given as text, before the built ones
  } rows[] = {
      {"nine pictures: the first eight, in order",
       {{30, '1'},
        {30, '2'},
        {30, '3'},
        {30, '4'},
        {30, '5'},
        {30, '6'},
        {30, '7'},
        {30, '8'},
        {30, '9'}},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"not pictures, too short, wrong case: skipped without taking a place",
       {{30, 'A'}},
       {5},
       {"data:text/plain;base64,aGk=", "data:image", "DATA:IMAGE/PNG;base64,AAAA",
        "https://x/a.png", ""}},
      {"the bare prefix is long enough", {}, {0}, {"data:image/"}},
      {"exact size limit", {{kPictureLimitBytes, 'A'}, {big, 'B'}}, {1}},
      {"a total just below the limit is kept",
       {{big, 'B'}, {big, 'C'}, {big - 9, 'D'}, {11, 'E'}},
       {0, 1, 2, 3}},
      {"the picture that reaches the total ends the intake",
       {{big, 'B'}, {big, 'C'}, {big - 8, 'D'}, {11, 'E'}, {30, 'F'}},
       {0, 1, 2}},
      {"skipped candidates add nothing to the total",
       {{kPictureLimitBytes, 'A'},
        {kPictureLimitBytes, 'A'},
        {kPictureLimitBytes, 'A'},
        {big, 'B'},
        {30, 'F'}},
       {3, 4}},
  };
  for (const Row& row : rows) {
    Texts candidates = row.literal;
    for (const auto& [size, tag] : row.candidates) candidates.push_back(picture(size, tag));
    Texts expected;
    for (std::size_t i : row.expected) expected.push_back(candidates[i]);
    const Texts accepted = accept_pictures(std::move(candidates));
    EXPECT_EQ(accepted.size(), expected.size()) << row.what;
    EXPECT_TRUE(accepted == expected) << row.what;
  }
}

TEST(PictureIntake, BlankMeansUnicodeWhiteSpaceOnly) {
  struct Row {
    const char* text;
    bool blank;
  } rows[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085", true},
      {"\ufeff", false},  // a byte-order mark is not white space
      {"\u200b", false},  // nor is a zero-width space
      {"  a  ", false},
      {"\xff", false},  // malformed bytes are never blank
  };
  for (const Row& row : rows) EXPECT_EQ(is_blank(row.text), row.blank) << row.text;
}

TEST(QuickSubmit, ParksTheQuestionWithItsPicturesAndHidesThePopup) {
  Fixture f;
  Texts eight;
  for (char tag = '1'; tag <= '8'; ++tag) eight.push_back(picture(40, tag));
  const Outcome outcome =
      f.submit({{"text", "  what is this?\n"}, {"image", picture(40, '9')}, {"images", eight}});
  ASSERT_TRUE(std::holds_alternative<ordered_json>(outcome));
  EXPECT_EQ(std::get<ordered_json>(outcome), true) << "the popup learns that it may clear its form";
  EXPECT_FALSE(f.quick_visible());

  // `image` was the ninth candidate and is dropped; the answer's keys come in a fixed order.
  const ordered_json answer = f.taken();
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "image", "images"}));
  EXPECT_EQ(answer["text"], "  what is this?\n");  // not trimmed
  EXPECT_EQ(answer["images"].get<Texts>(), eight);
  EXPECT_EQ(answer["image"], eight.front());

  // Text only: image is null, images empty; `images` may be null or missing.
  for (json args :
       {json{{"text", "hi"}, {"images", nullptr}}, json{{"text", "hi"}, {"image", nullptr}}}) {
    f.submit(args);
    EXPECT_EQ(f.taken().dump(), R"({"text":"hi","image":null,"images":[]})");
  }
  // A single picture in `image` counts as well.
  f.submit({{"text", ""}, {"image", picture(40)}});
  EXPECT_EQ(f.taken()["images"], json::array({picture(40)}));
}

TEST(QuickSubmit, CutsTheTextAtTwentyThousandCodePoints) {
  Fixture f;
  std::string text;
  for (int i = 0; i < 25000; ++i) text += (i % 2 == 0) ? "\U0001F600" : "a";  // 4-byte and 1-byte
  f.submit({{"text", text}});
  const std::string kept = f.taken()["text"];
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += (i % 2 == 0) ? "\U0001F600" : "a";
  EXPECT_EQ(kept.size(), expected.size());
  EXPECT_TRUE(kept == expected);
}

TEST(QuickSubmit, NothingToAskOrAnotherCallerChangesNothing) {
  struct Row {
    const char* what;
    json args;
    const char* label;
    const char* url;
  } rows[] = {
      {"blanks and a text file",
       {{"text", "   "}, {"images", {"data:text/plain;base64,aGk="}}},
       "quick",
       kQuickPage},
      {"blanks only", {{"text", "\u3000 \n\u0085"}}, "quick", kQuickPage},
      {"blanks and an empty image", {{"text", " "}, {"image", ""}}, "quick", kQuickPage},
      {"blanks and only pictures that are too large",
       {{"text", "\t"},
        {"images", {picture(kPictureLimitBytes, 'A')}},
        {"image", picture(kPictureLimitBytes + 1, 'B')}},
       "quick",
       kQuickPage},
      {"quick window on a web page", {{"text", "hi"}}, "quick", "https://svc.example/chat"},
      {"the chat page", {{"text", "hi"}}, "main", kChat},
  };
  for (const Row& row : rows) {
    Fixture f;
    const Outcome outcome = f.submit(row.args, row.label, row.url);
    // The popup keeps its form on false; a null would read as success to it. Other callers are
    // refused by the access policy already, or answered false.
    const bool popup = std::string_view(row.url) == kQuickPage;
    ASSERT_TRUE(!popup || std::holds_alternative<ordered_json>(outcome)) << row.what;
    if (std::holds_alternative<ordered_json>(outcome))
      EXPECT_EQ(std::get<ordered_json>(outcome), false) << row.what;
    EXPECT_FALSE(f.state.pending.has_value()) << row.what;
    EXPECT_TRUE(f.quick_visible()) << row.what;
    EXPECT_TRUE(f.shell.operations.empty()) << row.what;
    EXPECT_TRUE(f.shell.scripts.empty()) << row.what;
  }

  // Arguments that cannot be read are refused before anything happens.
  Fixture f;
  for (json args :
       {json{{"images", json::array()}}, json{{"text", "hi"}, {"images", "data:image/png"}},
        json{{"text", "hi"}, {"images", {1, 2}}}, json{{"text", 5}}}) {
    EXPECT_TRUE(std::holds_alternative<Rejection>(f.submit(args))) << args.dump();
  }
  EXPECT_FALSE(f.state.pending.has_value());
}

TEST(QuickSubmit, ChatPageGetsTheEventOtherPagesAreSentToTheChat) {
  const Ops bring_up{"hide quick", "unminimize main", "show main", "focus main"};
  const Ops navigate{"hide quick", "navigate main https://svc.example/chat", "unminimize main",
                     "show main", "focus main"};
  struct Row {
    const char* main_url;
    bool event;
  } rows[] = {
      {"https://svc.example/chat", true},
      {"https://svc.example/chat/abc?x=1", true},
      {"https://svc.example/chatty", true},  // a plain prefix test
      {"https://svc.example/settings", false},
      {"https://svc.example/", false},
      {"https://svc.example:8443/chat", false},  // another port is another service
      {"https://other.example/chat", false},
      {"https://sub.svc.example/chat", false},
      {"app://localhost/index.html", false},  // the start page, also while offline
      {"not a url", false},
  };
  for (const Row& row : rows) {
    Fixture f;
    f.shell.windows.at("main").url = row.main_url;
    f.shell.windows.at("main").minimized = true;
    f.submit({{"text", "hi"}});
    EXPECT_EQ(f.shell.operations, row.event ? bring_up : navigate) << row.main_url;
    const auto event = std::pair<std::string, std::string>(
        "main", "window.dispatchEvent(new Event('ambrisa-desktop-pending'))");
    EXPECT_EQ(f.shell.scripts,
              row.event ? decltype(f.shell.scripts){event} : decltype(f.shell.scripts){})
        << row.main_url;
    EXPECT_FALSE(f.shell.windows.at("main").minimized) << row.main_url;
    EXPECT_TRUE(f.state.pending.has_value()) << row.main_url;
  }

  // No main window: the popup hides and the question waits.
  HeadlessShell bare;
  AppState state;
  HandOffContext context{bare, state, kService};
  bare.create_window(quick_window_spec(UiLanguage::english));
  bare.operations.clear();
  EXPECT_FALSE(quick_submit(context, Caller{"main", kQuickPage}, "hi", {}, std::nullopt));
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_TRUE(quick_submit(context, Caller{"quick", kQuickPage}, "hi", {}, std::nullopt));
  EXPECT_EQ(bare.operations, (Ops{"hide quick"}));
  EXPECT_TRUE(state.pending.has_value());
}

TEST(TakePending, OnlyTheChatPageTakesItOnceAndTheNewestQuestionWins) {
  Fixture f;
  f.submit({{"text", "first"}});
  f.submit({{"text", "second"}});

  struct Who {
    const char* label;
    const char* url;
  } refused[] = {
      {"main", "app://localhost/index.html"},  // the start page
      {"main", "http://svc.example/chat"},
      {"main", "https://other.example/chat"},
  };
  for (const Who& c : refused) {
    const Outcome outcome = f.take(c.label, c.url);
    // Either the policy refuses or the handler answers null; the question stays either way.
    if (std::holds_alternative<ordered_json>(outcome)) {
      EXPECT_TRUE(std::get<ordered_json>(outcome).is_null()) << c.url;
    }
    EXPECT_TRUE(f.state.pending.has_value()) << c.url;
  }

  EXPECT_EQ(f.taken()["text"], "second");
  EXPECT_TRUE(f.taken().is_null());
  EXPECT_FALSE(f.state.pending.has_value());
}

TEST(TakePending, ExpiresAtSixHundredSecondsOnTheMonotonicClock) {
  Fixture f;
  f.submit({{"text", "in time"}});
  f.now += 599s;
  EXPECT_EQ(f.taken()["text"], "in time");

  f.submit({{"text", "too late"}});
  f.now += 600s;
  EXPECT_TRUE(f.taken().is_null());
  EXPECT_FALSE(f.state.pending.has_value());  // discarded, not kept for later
  EXPECT_TRUE(f.taken().is_null());

  f.submit({{"text", "just too late"}});
  f.now += 599s + 999ms;
  EXPECT_EQ(f.taken()["text"], "just too late");
}

}  // namespace
}  // namespace amb
