#include "computer/relay.h"

#include <gtest/gtest.h>

#include "computer_test_support.h"

namespace amb {
namespace {

using nlohmann::json;
using test::UiQueue;
using Types = std::vector<std::string>;

TEST(RelayRules, FlagsFollowTheMessages) {
  struct Step {
    std::string type;
    bool busy, waiting;
  } steps[] = {
      {"turn.started", true, false},
      {"delta", true, false},
      {"ask", true, true},
      {"answered", true, false},
      {"approval", true, true},
      {"turn.completed", false, false},
      {"shell.start", true, false},
      {"vault.needed", true, true},
      {"shell.end", false, false},
      {"approval", false, true},
      {"exit", false, false},
      {"", false, false},
      {"TURN.STARTED", false, false},
  };
  bool busy = false, waiting = false;
  for (const Step& step : steps) {
    apply_flag_rules(step.type, busy, waiting);
    EXPECT_EQ(std::make_pair(busy, waiting), std::make_pair(step.busy, step.waiting)) << step.type;
  }
}

TEST(RelayRules, NotificationTexts) {
  const std::string long_question(500, 'q');
  struct Row {
    json message;
    std::string folder;
    UiLanguage language;
    std::optional<std::pair<std::string, std::string>> shown;
  } rows[] = {
      {{{"type", "ask"}, {"question", "Which one?"}},
       "/home/a/proj",
       UiLanguage::english,
       {{"Ambrisa · proj", "Which one?"}}},
      {{{"type", "ask"}, {"question", long_question}},
       "/p/x",
       UiLanguage::english,
       {{"Ambrisa · x", std::string(200, 'q')}}},
      {{{"type", "ask"}, {"question", 3}}, "/p/x", UiLanguage::english, {{"Ambrisa · x", ""}}},
      {{{"type", "approval"}, {"title", "Write a.txt"}},
       "/p/x",
       UiLanguage::english,
       {{"Ambrisa · x", "Allow?: Write a.txt"}}},
      {{{"type", "approval"}}, "/p/x", UiLanguage::english, {{"Ambrisa · x", "Allow?: "}}},
      {{{"type", "approval"}, {"title", "Datei"}},
       "/p/x",
       UiLanguage::german,
       {{"Ambrisa · x", "Erlauben?: Datei"}}},
      {{{"type", "turn.completed"}, {"last", "All set."}},
       "/p/x",
       UiLanguage::german,
       {{"Ambrisa · x", "All set."}}},
      {{{"type", "turn.completed"}, {"last", ""}},
       "/p/x",
       UiLanguage::english,
       {{"Ambrisa · x", "Done."}}},
      {{{"type", "turn.completed"}}, "/p/x", UiLanguage::german, {{"Ambrisa · x", "Fertig."}}},
      {{{"type", "turn.completed"}}, "/", UiLanguage::english, {{"Ambrisa · ", "Done."}}},
      {{{"type", "vault.needed"}}, "/p/x", UiLanguage::english, std::nullopt},
      {{{"type", "message"}, {"text", "hi"}}, "/p/x", UiLanguage::english, std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string type = row.message.value("type", "");
    auto shown = notification_for(type, row.message, row.folder, row.language);
    ASSERT_EQ(shown.has_value(), row.shown.has_value()) << row.message;
    if (shown) EXPECT_EQ(std::make_pair(shown->title, shown->body), *row.shown) << row.message;
  }
  // Cut by characters, not bytes.
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ü";
    return s;
  }();
  EXPECT_EQ(notification_for("ask", {{"question", umlauts}}, "/p", UiLanguage::english)->body,
            umlauts.substr(0, 400));
}

TEST(RelayRules, FolderNamesAndHookScript) {
  struct Row {
    std::string folder, name;
  } rows[] = {
      {"/home/a/proj", "proj"}, {"/home/a/proj/", "proj"}, {"/", ""}, {"", ""}, {"/a/..", ""},
      {"/x y/ü", "ü"}};
  for (const Row& row : rows) EXPECT_EQ(folder_name(row.folder), row.name) << row.folder;
  EXPECT_EQ(page_hook_script(R"({"type":"x"})", "/a \"b\""),
            R"(window.__amb&&window.__amb({"type":"x"},"/a \"b\""))");
}

// A relay over a real table whose records belong to harmless processes (cat, reading its input).
struct RelayFixture {
  HeadlessShell shell;
  UiQueue ui;
  ProcessReaper reaper{std::chrono::milliseconds(500)};
  AgentTable table{reaper};
  Relay relay{shell, table, [this](std::function<void()> task) { ui.post(std::move(task)); }};

  RelayFixture() { shell.language = "en_US"; }
  ~RelayFixture() { table.stop_all(); }

  std::uint64_t launch(const std::string& folder) {
    SpawnSpec spec;
    spec.program = "/bin/cat";
    spec.input = Stdio::pipe;
    Result<ChildProcess> child = ChildProcess::spawn(spec);
    UniqueFd input = std::move(child.value().input());
    return table.register_launch(folder, std::move(child.value()), std::move(input));
  }
  void send(const std::string& folder, std::uint64_t generation, json message) {
    relay.relay(folder, generation, std::move(message));
  }
  AgentTable::View view(const std::string& folder) { return table.view({folder}, folder); }
  Types log_types(const std::string& folder) {
    Types types;
    for (const json& m : view(folder).log) types.push_back(m.value("type", ""));
    return types;
  }
  void open_window(bool visible, bool focused) {
    shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
    shell.windows.at("computer").visible = visible;
    shell.windows.at("computer").focused = focused;
  }
};

TEST(Relay, OnlyTheCurrentLaunchReachesRecordAndPage) {
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t first = f.launch("/p");
  f.send("/p", first, {{"type", "turn.started"}});
  const std::uint64_t second = f.launch("/p");  // a restart
  f.send("/p", second, {{"type", "started"}, {"folder", "/p"}});
  f.send("/p", first, {{"type", "ask"}, {"question", "old"}});  // the old process, still talking
  f.send("/p", first, {{"type", "exit"}, {"code", 0}});
  f.send("/p", second, {{"type", "turn.started"}});
  f.send("/p", second, {{"type", "delta"}, {"text", "a"}});
  f.send("/p", second, {{"type", "files"}, {"items", json::array()}});
  f.send("/p", second, {{"text", "no type"}});
  f.send("/q", second, {{"type", "turn.started"}});  // no record
  f.ui.run_pending();

  EXPECT_EQ(test::hook_types(f.shell),
            (Types{"turn.started", "started", "turn.started", "delta", "files", ""}));
  EXPECT_EQ(f.log_types("/p"), (Types{"started", "turn.started", ""}));
  const FolderState state = f.view("/p").folders.at(0);
  EXPECT_TRUE(state.running && state.busy && !state.waiting);
  for (const test::HookCall& call : test::hook_calls(f.shell)) EXPECT_EQ(call.folder, "/p");

  // After a stop nothing more arrives.
  f.table.remove("/p");
  f.send("/p", second, {{"type", "exit"}, {"code", nullptr}});
  f.ui.run_pending();
  EXPECT_EQ(test::hook_calls(f.shell).size(), 6u);
  EXPECT_TRUE(f.view("/p").log.empty());
}

TEST(Relay, TheLogKeepsTheLast3000Messages) {
  RelayFixture f;
  const std::uint64_t gen = f.launch("/p");
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  for (int i = 1; i <= 2999; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}});
  EXPECT_EQ(f.view("/p").log.size(), 3000u);
  EXPECT_EQ(f.view("/p").log.front().value("type", ""), "started");
  f.send("/p", gen, {{"type", "notice"}, {"n", 3000}});
  const auto log = f.view("/p").log;
  EXPECT_EQ(log.size(), 3000u);
  EXPECT_EQ(log.front(), json({{"type", "notice"}, {"n", 1}}));
  EXPECT_EQ(log.back(), json({{"type", "notice"}, {"n", 3000}}));
  f.ui.run_pending();
  EXPECT_TRUE(f.shell.scripts.empty()) << "no window, nothing evaluated";
}

TEST(Relay, ALongSessionsLogKeepsItsNewestReadyAtItsHead) {
  RelayFixture f;
  const std::uint64_t gen = f.launch("/p");
  const auto notices = [&](int from, int to) {
    for (int i = from; i <= to; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}});
  };
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  f.send("/p", gen, {{"type", "ready"}, {"email", "first"}});
  notices(1, 3100);
  auto log = f.view("/p").log;
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log[0], json({{"type", "ready"}, {"email", "first"}}));
  EXPECT_EQ(log[1], json({{"type", "notice"}, {"n", 102}}));
  EXPECT_EQ(log.back(), json({{"type", "notice"}, {"n", 3100}}));

  // A later sign-in takes its place; the old one goes with the oldest.
  f.send("/p", gen, {{"type", "ready"}, {"email", "second"}});
  notices(3101, 3105);
  log = f.view("/p").log;
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log[0], json({{"type", "notice"}, {"n", 107}}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const json& m) { return m.value("type", "") == "ready"; }),
            1);
}

TEST(Relay, MessagesWaitingForTheUiGoOutInOneScriptInOrder) {
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t gen = f.launch("/p");
  for (int i = 0; i < 5; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}, {"text", "a;b)"}});
  f.ui.run_pending();
  ASSERT_EQ(f.shell.scripts.size(), 1u);
  const auto calls = test::hook_calls(f.shell);
  ASSERT_EQ(calls.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].message["n"], i);
  EXPECT_TRUE(f.shell.scripts[0].second.starts_with(
      R"js(window.__amb&&window.__amb({"n":0,"text":"a;b)","type":"notice"},"/p");)js"));
}

TEST(Relay, NotifiesOnlyWhenNobodyWatches) {
  struct Row {
    std::optional<std::pair<bool, bool>> window;  // visible, focused; nullopt: no window
    bool quiet;
    bool fail_queries;
    bool notified;
  } rows[] = {
      {{{true, true}}, false, false, false},  {{{true, false}}, false, false, true},
      {{{false, false}}, false, false, true}, {std::nullopt, false, false, true},
      {{{true, true}}, false, true, true},  // a failed query counts as not watched
      {{{false, false}}, true, false, false},
  };
  for (const Row& row : rows) {
    RelayFixture f;
    if (row.window) f.open_window(row.window->first, row.window->second);
    f.shell.fail_queries = row.fail_queries;
    const std::uint64_t gen = f.launch("/home/a/proj");
    json ask = {{"type", "ask"}, {"id", "1"}, {"question", "Which?"}};
    if (row.quiet) ask["quiet"] = true;
    f.send("/home/a/proj", gen, ask);
    f.send("/home/a/proj", gen, {{"type", "answered"}, {"quiet", "yes"}});  // not a notifying type
    f.ui.run_pending();
    using Shown = std::vector<std::pair<std::string, std::string>>;
    const Shown expected = row.notified ? Shown{{"Ambrisa · proj", "Which?"}} : Shown{};
    EXPECT_EQ(f.shell.notifications, expected);
    EXPECT_EQ(f.log_types("/home/a/proj"), (Types{"ask", "answered"}))
        << "quiet messages are logged";
  }
}

}  // namespace
}  // namespace amb
