#include "app/desktop_notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/main_window.h"
#include "app/service_page_commands.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const Origin kService{"https", "svc.example", 443};
constexpr const char* kChat = "https://svc.example/chat";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The service commands on a headless shell whose main window exists but is hidden, with a clock
// the test moves by hand.
struct Fixture {
  HeadlessShell shell;
  AppState state;
  UpdateState update;
  Dispatcher dispatcher;
  SteadyTime start = SteadyTime{} + 1000h;
  std::chrono::milliseconds elapsed{0};
  int update_flows = 0;

  Fixture() {
    shell.create_window(main_window_spec("index.html", false));
    register_service_commands(dispatcher, {shell, state, update, kService,
                                           [this] { return start + elapsed; },
                                           [this] { ++update_flows; }});
  }

  // Straight to the handler, past the access policy, so its own caller check is what decides.
  Outcome call(std::string command, nlohmann::json args, std::string label = "main",
               std::optional<std::string> url = kChat) {
    Outcome outcome = Rejection{"unanswered"};
    BridgeCall c{std::move(command), std::move(args), Caller{std::move(label), std::move(url)},
                 std::make_shared<Reply>([&](Outcome o) { outcome = std::move(o); })};
    EXPECT_TRUE(dispatcher.dispatch(c));
    return outcome;
  }
  Outcome notify_at(std::chrono::milliseconds at, std::string title = "t", std::string body = "b") {
    elapsed = at;
    return call("desktop_notify", {{"title", title}, {"body", body}});
  }
};

bool is_null_answer(const Outcome& outcome) {
  auto* value = std::get_if<nlohmann::ordered_json>(&outcome);
  return value && value->is_null();
}

TEST(DesktopNotify, AtMostOneNotificationEveryThreeSeconds) {
  const struct {
    const char* name;
    std::vector<std::chrono::milliseconds> calls;  // since the first call
    std::vector<bool> shown;
  } rows[] = {
      {"one second apart, then 3.5 s after the first", {0ms, 1000ms, 3500ms}, {true, false, true}},
      {"2.999 s is two whole seconds", {0ms, 2999ms}, {true, false}},
      {"exactly 2 s", {0ms, 2000ms}, {true, false}},
      {"exactly 3 s", {0ms, 3000ms}, {true, true}},
      {"dropped calls do not restart the wait", {0ms, 1000ms, 2000ms, 2999ms, 3000ms},
       {true, false, false, false, true}},
      {"the wait counts from the last shown one", {0ms, 3000ms, 5999ms, 6000ms},
       {true, true, false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    std::vector<bool> shown;
    for (auto at : row.calls) {
      const auto before = f.shell.notifications.size();
      EXPECT_TRUE(is_null_answer(f.notify_at(at)));
      shown.push_back(f.shell.notifications.size() > before);
    }
    EXPECT_EQ(shown, row.shown);
  }
}

TEST(CutToChars, CountsCodePointsAndNeverSplitsOne) {
  const std::string e_acute = "\u00e9";             // one code point, two bytes
  const std::string e_combining = "e\u0301";        // letter and combining accent: two
  const std::string grin = "\U0001F600";            // four bytes
  const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators
  const std::string family = "\U0001F469\u200D\U0001F467";  // woman, joiner, girl: three
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } rows[] = {
      {"", 80, ""},
      {repeat("a", 80), 80, repeat("a", 80)},
      {repeat("a", 100), 80, repeat("a", 80)},
      {repeat("a", 79) + grin + grin, 80, repeat("a", 79) + grin},
      {repeat(grin, 300), 240, repeat(grin, 240)},
      {repeat(e_acute, 5), 3, repeat(e_acute, 3)},
      {e_combining + e_combining, 3, e_combining + "e"},
      {e_combining + e_combining, 2, e_combining},
      {flag + flag, 3, flag + "\U0001F1E9"},
      {family, 2, "\U0001F469\u200D"},
      {"\u65e5\u672c\u8a9e", 2, "\u65e5\u672c"},
      {"abc", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40) + " / " + std::to_string(row.max));
    EXPECT_EQ(cut_to_chars(row.text, row.max), row.expected);
  }
}

TEST(DesktopNotify, TitleAndBodyAreCutToEightyAndTwoHundredFortyCharacters) {
  Fixture f;
  const std::string title = repeat("T", 100);
  const std::string body = "x" + repeat("\U0001F600", 300);
  f.notify_at(0ms, title, body);
  EXPECT_EQ(f.shell.notifications,
            (Pairs{{repeat("T", 80), "x" + repeat("\U0001F600", 239)}}));

  Fixture short_text;
  short_text.notify_at(0ms, "Hi <b>&", "");
  EXPECT_EQ(short_text.shell.notifications, (Pairs{{"Hi <b>&", ""}}));
}

TEST(DesktopNotify, NothingWhileTheChatIsVisibleAndFocused) {
  const struct {
    bool visible, focused, queries_fail, shown;
  } rows[] = {
      {true, true, false, false},
      {true, false, false, true},
      {false, false, false, true},
      {true, true, true, true},  // a failed query counts as "no"
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.visible << row.focused << row.queries_fail);
    Fixture f;
    auto& main = f.shell.windows.at("main");
    main.visible = row.visible;
    main.focused = row.focused;
    f.shell.fail_queries = row.queries_fail;
    EXPECT_TRUE(is_null_answer(f.notify_at(0ms)));
    EXPECT_EQ(f.shell.notifications.size(), row.shown ? 1u : 0u);
    EXPECT_EQ(f.state.last_notify.has_value(), row.shown);
  }

  // Suppressed calls leave the rate limit alone: right after the focus goes, one shows at once.
  Fixture f;
  auto& main = f.shell.windows.at("main");
  main.visible = main.focused = true;
  f.notify_at(0ms);
  f.notify_at(500ms);
  main.focused = false;
  f.notify_at(600ms, "now", "shown");
  EXPECT_EQ(f.shell.notifications, (Pairs{{"now", "shown"}}));
}

TEST(DesktopNotify, OnlyTheServicePageInTheMainWindowIsHeard) {
  const struct {
    const char* label;
    std::optional<std::string> url;
  } refused[] = {
      {"main", "app://localhost/index.html"},   // the start page
      {"main", "http://svc.example/chat"},      // the service over plain http
      {"main", "https://a.svc.example/chat"},   // a subdomain
      {"main", "https://svc.example:8443/chat"},
      {"main", "https://svc.example.evil.test/chat"},
      {"main", std::nullopt},                   // address unreadable
      {"quick", kChat},                         // another window
      {"computer", kChat},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(std::string(row.label) + " " + row.url.value_or("(none)"));
    Fixture f;
    f.update.set_available("9.9.9");
    EXPECT_TRUE(is_null_answer(f.call("desktop_notify", {{"title", "t"}, {"body", "b"}},
                                      row.label, row.url)));
    EXPECT_TRUE(is_null_answer(f.call("desktop_update", nullptr, row.label, row.url)));
    EXPECT_TRUE(f.shell.notifications.empty());
    EXPECT_FALSE(f.state.last_notify.has_value());
    EXPECT_EQ(f.update_flows, 0);
  }

  Fixture f;
  EXPECT_TRUE(is_null_answer(f.call("desktop_notify", {{"title", "t"}, {"body", "b"}}, "main",
                                    "https://svc.example/chat/thread?x=1")));
  EXPECT_EQ(f.shell.notifications.size(), 1u);
  // Both texts are required.
  EXPECT_TRUE(std::holds_alternative<Rejection>(f.call("desktop_notify", {{"title", "t"}})));
}

TEST(DesktopUpdate, StartsTheUpdateFlowOnlyWhenAnUpdateIsKnown) {
  Fixture f;
  EXPECT_TRUE(is_null_answer(f.call("desktop_update", nullptr)));
  EXPECT_EQ(f.update_flows, 0);

  f.update.set_available("0.6.0");
  EXPECT_TRUE(is_null_answer(f.call("desktop_update", {})));
  EXPECT_EQ(f.update_flows, 1);
  // A second call while the first runs starts it again; the flow decides what that means.
  EXPECT_TRUE(is_null_answer(f.call("desktop_update", {})));
  EXPECT_EQ(f.update_flows, 2);
}

TEST(DesktopNotify, TheAssembledProgramShowsTheServicePagesNotification) {
  HeadlessShell shell;
  App app(shell, kService, StartOptions{.hidden = true});
  app.setup({});
  auto outcome = shell.call("desktop_notify", {{"title", "Done"}, {"body", "Your answer"}}, "main", kChat);
  EXPECT_TRUE(is_null_answer(outcome));
  EXPECT_EQ(shell.notifications, (Pairs{{"Done", "Your answer"}}));
  EXPECT_TRUE(is_null_answer(shell.call("desktop_update", {}, "main", kChat)));
}

}  // namespace
}  // namespace amb
