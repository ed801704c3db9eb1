/*
 * Checks how agent messages become flags, notifications, log entries and calls of the page's hook.
 * The first tests call the pure rule functions directly; the rest drive a Relay over a real
 * AgentTable and a headless shell. A message goes in with its folder and the generation its launch
 * returned, changes the table's record at once, and puts the page's share on a UI queue. Nothing
 * reaches the page until the test calls run_pending, so a test decides how many messages share a
 * batch. Later tests also hold back the page's answers and run the shell's timers by hand to play
 * slow, stuck and vanished pages.
 */
#include "computer/relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "computer_test_support.h"

namespace amb {
namespace {

using nlohmann::json;
using test::UiQueue;
using Types = std::vector<std::string>;

// The rows form one sequence, not separate cases: each starts from the flags the row before it
// left, so moving or inserting a row changes what the later ones expect.
TEST(RelayRules, FlagsFollowTheMessages) {
  struct Step {
    std::string type;
    // The flags expected after the step. The second approval comes with busy already false and
    // leaves it false: a request sets waiting alone, while turn.started and shell.start are what
    // raise busy.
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
  // Declared outside the loop so that the flags carry over. Reset for each row, "answered" would
  // start from false, false and could not show that it clears waiting and leaves busy alone.
  bool busy = false, waiting = false;
  for (const Step& step : steps) {
    apply_flag_rules(step.type, busy, waiting);
    EXPECT_EQ(std::make_pair(busy, waiting), std::make_pair(step.busy, step.waiting)) << step.type;
  }
}

// The title is always built from the folder's last name, so "/" gives an empty one after the dot.
// A missing, empty or wrongly typed text still notifies, with a default body or an empty one.
// vault.needed raises the waiting flag in the test above, yet shows no notification.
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
    // Must be an ASSERT: once both sides are known to agree, a shown notification guarantees that
    // row.shown holds a value to dereference below.
    ASSERT_EQ(shown.has_value(), row.shown.has_value()) << row.message;
    if (shown) EXPECT_EQ(std::make_pair(shown->title, shown->body), *row.shown) << row.message;
  }
  // Cut by characters, not bytes.
  const std::string umlauts = [] {
    // Each ü takes two bytes in UTF-8, so the text is 300 characters in 600 bytes.
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ü";
    return s;
  }();
  // 200 characters of two bytes each are 400 bytes. A cut at 200 bytes would leave only 100
  // characters, and in mixed text could split one in the middle.
  EXPECT_EQ(notification_for("ask", {{"question", umlauts}}, "/p", UiLanguage::english)->body,
            umlauts.substr(0, 400));
}

// A trailing slash does not count as an empty last name, while a path that ends in ".." yields no
// name at all.
TEST(RelayRules, FolderNamesAndHookScript) {
  struct Row {
    std::string folder, name;
  } rows[] = {
      {"/home/a/proj", "proj"}, {"/home/a/proj/", "proj"}, {"/", ""}, {"", ""}, {"/a/..", ""},
      {"/x y/ü", "ü"}};
  for (const Row& row : rows) EXPECT_EQ(folder_name(row.folder), row.name) << row.folder;
  // An entry is the message and its folder, with the number placed before the message's first
  // member. The folder is written as a JSON string, so a quote inside its name cannot end the text
  // early.
  EXPECT_EQ(page_feed_entry(R"({"type":"x"})", 7, "/a \"b\""),
            R"([{"seq":7,"type":"x"},"/a \"b\""])");
  // An object without members must get no comma after the number, or the page could not parse the
  // batch.
  EXPECT_EQ(page_feed_entry("{}", 1, "/p"), R"([{"seq":1},"/p"])");
}

// A relay over a real table whose records belong to harmless processes (cat, reading its input).
struct RelayFixture {
  // Order matters here: the table uses the reaper, and the relay uses the shell, the table and the
  // queue. Members are destroyed in reverse, so the relay goes first, while all it refers to still
  // exists.
  HeadlessShell shell;
  UiQueue ui;
  ProcessReaper reaper{std::chrono::milliseconds(500)};
  AgentTable table{reaper};
  // The relay's UI work is only queued here. It runs on the test's own thread inside run_pending,
  // which makes the batches predictable.
  Relay relay{shell, table, [this](std::function<void()> task) { ui.post(std::move(task)); }};

  // Fixes the language, since the tests compare notification texts such as "Allow?: " and "Done."
  // word for word.
  RelayFixture() { shell.language = "en_US"; }
  ~RelayFixture() { table.stop_all(); }

  // Returns the generation that later sends must carry. Calling it again for the same folder acts
  // as a restart: the new record replaces the old one, and the earlier generation goes stale.
  std::uint64_t launch(const std::string& folder) {
    SpawnSpec spec;
    spec.program = "/bin/cat";
    spec.input = Stdio::pipe;
    Result<ChildProcess> child = ChildProcess::spawn(spec);
    // Taken out before the child itself is moved into the table. The table then holds the writing
    // end, and cat stays alive waiting for input as long as that end is open.
    UniqueFd input = std::move(child.value().input());
    return table.register_launch(folder, std::move(child.value()), std::move(input));
  }
  // Relays on the calling thread, as a reader thread would. Passing an older generation plays a
  // replaced process that is still talking.
  void send(const std::string& folder, std::uint64_t generation, json message) {
    relay.relay(folder, generation, std::move(message));
  }
  // Asks for this one folder alone, which is why the tests find its state at folders.at(0).
  AgentTable::View view(const std::string& folder) { return table.view({folder}, folder); }
  // For logs whose types are texts or missing: a missing type becomes "", but value() throws when
  // the member is there with another kind, so a log holding {"type": 5} must be checked another
  // way.
  Types log_types(const std::string& folder) {
    Types types;
    for (const json& m : view(folder).log) types.push_back(m.value("type", ""));
    return types;
  }
  // The window is created first because its visible and focused states live in the shell's entry
  // for it. Together they decide whether somebody is watching.
  void open_window(bool visible, bool focused) {
    shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
    shell.windows.at("computer").visible = visible;
    shell.windows.at("computer").focused = focused;
  }
};

// Three kinds of message must vanish entirely: those of a replaced launch, those for a folder
// without a record, and those sent after the record was removed. Of the nine sent before the
// removal, six pass.
TEST(Relay, OnlyTheCurrentLaunchReachesRecordAndPage) {
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t first = f.launch("/p");
  f.send("/p", first, {{"type", "turn.started"}});
  // The new record starts with an empty log, so the turn.started of the first launch is missing
  // from the log checked below although the page did get it.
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
  // delta and files go to the page but are not logged. A message without a type is logged like
  // others.
  EXPECT_EQ(f.log_types("/p"), (Types{"started", "turn.started", ""}));
  const FolderState state = f.view("/p").folders.at(0);
  // Busy comes from the second launch's turn.started; the delta, files and untyped messages after
  // it leave the flags as they are.
  EXPECT_TRUE(state.running && state.busy && !state.waiting);
  for (const test::HookCall& call : test::hook_calls(f.shell)) EXPECT_EQ(call.folder, "/p");

  // After a stop nothing more arrives.
  f.table.remove("/p");
  // The generation was the current one until the removal, so it is the missing record that stops
  // this message.
  f.send("/p", second, {{"type", "exit"}, {"code", nullptr}});
  f.ui.run_pending();
  EXPECT_EQ(test::hook_calls(f.shell).size(), 6u);
  EXPECT_TRUE(f.view("/p").log.empty());
}

// The first 3000 messages, started and 2999 notices, just fit. One more pushes out started, the
// oldest. Numbers stay with their messages when the log shifts: notice n keeps n + 1, so the front
// is n 1 with seq 2.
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
  EXPECT_EQ(log.front(), json({{"type", "notice"}, {"n", 1}, {"seq", 2}}));
  EXPECT_EQ(log.back(), json({{"type", "notice"}, {"n", 3000}, {"seq", 3001}}));
  f.ui.run_pending();
  // With no window the messages are still logged and numbered, but no script is evaluated even
  // when the UI queue runs.
  EXPECT_TRUE(f.shell.calls.empty()) << "no window, nothing evaluated";
}

// Without the kept ready message, a page that replays a long log would not learn of the sign-in.
// It takes one of the 3000 places, so only 2999 others fit beside it.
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
  // started has number 1 and ready 2, so notice n has n + 2. Beside ready fit the last 2999
  // notices, 3100 - 2999 + 1 = 102 up to 3100, and notice 102 carries 104.
  EXPECT_EQ(log[0], json({{"type", "ready"}, {"email", "first"}, {"seq", 2}}));
  EXPECT_EQ(log[1], json({{"type", "notice"}, {"n", 102}, {"seq", 104}}));
  EXPECT_EQ(log.back(), json({{"type", "notice"}, {"n", 3100}, {"seq", 3102}}));

  // A later sign-in takes its place; the old one goes with the oldest.
  f.send("/p", gen, {{"type", "ready"}, {"email", "second"}});
  // The second ready took number 3103, so these five get 3104 to 3108. It is still among the last
  // 3000 messages, numbers 109 to 3108, and so needs no place at the head; the first ready is
  // dropped.
  notices(3101, 3105);
  log = f.view("/p").log;
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log[0], json({{"type", "notice"}, {"n", 107}, {"seq", 109}}));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const json& m) { return m.value("type", "") == "ready"; }),
            1);
}

// The text holds characters that mean something in a script, to show that message contents pass
// through unchanged as data.
TEST(Relay, MessagesWaitingForTheUiGoOutInOneBatchInOrder) {
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t gen = f.launch("/p");
  for (int i = 0; i < 5; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}, {"text", "a;b)"}});
  f.ui.run_pending();
  ASSERT_EQ(f.shell.calls.size(), 1u);
  const auto calls = test::hook_calls(f.shell);
  ASSERT_EQ(calls.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].message["n"], i);
  // nlohmann::json sorts its keys, so "n" would come before "seq" if the number were a plain
  // member of the dumped object. It stands first because it is put into the finished text.
  EXPECT_TRUE(f.shell.calls[0].text.starts_with(
      R"js([[{"seq":1,"n":0,"text":"a;b)","type":"notice"},"/p"],[{"seq":2,)js"));
}

// Only a window both visible and focused counts as watched. Quiet silences the notification and
// nothing else.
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
    // Set after the window is open, so that the failure concerns the relay's questions about a
    // window that does exist, visible and focused.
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
    // Checked for every row: neither a watched window nor a quiet message may change what the log
    // keeps.
    EXPECT_EQ(f.log_types("/home/a/proj"), (Types{"ask", "answered"}))
        << "quiet messages are logged";
  }
}

// Fields of the wrong kind are read as absent, by the relay and by the notifications alike.
TEST(Relay, FieldsOfTheWrongKindAreReadAsAbsent) {
  // Each row is the first message of a fresh launch, so its flags start at false and ask or
  // approval raises waiting alone. A type of the wrong kind changes no flag. Only the JSON value
  // true makes a message quiet: "true", 1, [true], null and an object all still notify.
  struct Row {
    json message;
    std::optional<std::string> notified;  // the body, when a notification is shown
    bool busy, waiting;
  } rows[] = {
      {{{"type", 5}}, std::nullopt, false, false},
      {{{"type", json::array({"ask"})}, {"question", "q"}}, std::nullopt, false, false},
      {{{"type", {{"ask", true}}}}, std::nullopt, false, false},
      {{{"type", nullptr}}, std::nullopt, false, false},
      {{{"type", "ask"}, {"question", {{"text", "q"}}}}, "", false, true},
      {{{"type", "ask"}, {"question", nullptr}, {"quiet", "true"}}, "", false, true},
      {{{"type", "approval"}, {"title", 7}, {"quiet", 1}}, "Allow?: ", false, true},
      {{{"type", "approval"}, {"title", json::array({"a"})}, {"quiet", json::array({true})}},
       "Allow?: ",
       false,
       true},
      {{{"type", "turn.completed"}, {"last", false}, {"quiet", nullptr}}, "Done.", false, false},
      {{{"type", "turn.completed"}, {"last", 3.5}, {"quiet", {{"x", true}}}},
       "Done.",
       false,
       false},
  };
  for (const Row& row : rows) {
    RelayFixture f;
    f.open_window(false, false);
    const std::uint64_t gen = f.launch("/p");
    EXPECT_NO_THROW(f.send("/p", gen, row.message)) << row.message;
    f.ui.run_pending();
    const auto expected =
        row.notified
            ? std::vector<std::pair<std::string, std::string>>{{"Ambrisa · p", *row.notified}}
            : std::vector<std::pair<std::string, std::string>>{};
    EXPECT_EQ(f.shell.notifications, expected) << row.message;
    const FolderState state = f.view("/p").folders.at(0);
    EXPECT_EQ(std::make_pair(state.busy, state.waiting), std::make_pair(row.busy, row.waiting))
        << row.message;
    // Even a message whose type cannot be read is passed on: once to the log and once to the page.
    ASSERT_EQ(f.view("/p").log.size(), 1u) << row.message;
    ASSERT_EQ(test::hook_calls(f.shell).size(), 1u) << row.message;
  }
}

// A message with a type that is not a text once brought the program down as it left a full log.
TEST(Relay, AMessageWithANumberForItsTypeLeavesAFullLogQuietly) {
  RelayFixture f;
  const std::uint64_t gen = f.launch("/p");
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  // Sits second, so it has to leave. The log is full after 2997 notices; notice 2998 pushes out
  // started and notice 2999 this message. From notice 3000 on, ready stays at the head and the
  // oldest notice goes instead.
  f.send("/p", gen, {{"type", 5}});
  f.send("/p", gen, {{"type", "ready"}});
  EXPECT_NO_THROW({
    for (int i = 1; i <= 3100; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}});
  });
  const auto log = f.view("/p").log;
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log.front().value("type", ""), "ready");
  // 3100 notices with 2999 places beside ready leave notices 102 to 3100.
  EXPECT_EQ(log[1]["n"], 102);
}

// Whatever is remembered about the ready message must belong to the launch. Left over from the old
// one, it would put the wrong sign-in at the head, or none.
TEST(Relay, ARestartKeepsItsOwnReadyAtTheHeadOfAFullLog) {
  RelayFixture f;
  std::uint64_t gen = f.launch("/p");
  f.send("/p", gen, {{"type", "ready"}, {"email", "old"}});
  f.send("/p", gen, {{"type", "ready"}, {"email", "older"}});
  gen = f.launch("/p");
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  f.send("/p", gen, {{"type", "ready"}, {"email", "new"}});
  for (int i = 1; i <= 3000; ++i) f.send("/p", gen, {{"type", "notice"}, {"n", i}});
  const auto log = f.view("/p").log;
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log.front().value("email", ""), "new");
  // The new launch sent 3002 messages. started and notice 1 had to go, while ready stayed.
  EXPECT_EQ(log[1].value("n", 0), 2);
}

// Every message passed on carries the launch's number for it, the same in the log and at the
// page; whatever "seq" the agent wrote is replaced.
TEST(Relay, MessagesAreNumberedPerLaunchAlikeInTheLogAndAtThePage) {
  RelayFixture f;
  f.open_window(true, true);
  std::uint64_t gen = f.launch("/p");
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  f.send("/p", gen, {{"type", "turn.started"}, {"seq", 99}});
  f.send("/p", gen, {{"type", "delta"}, {"text", "a"}, {"seq", "x"}});
  // Takes number 4 although it is not logged, as the delta before it took 3. The log therefore
  // shows gaps, and a gap there does not mean a lost message.
  f.send("/p", gen, {{"type", "files"}, {"items", json::array()}});
  f.send("/p", gen, json::object());
  f.send("/p", gen, {{"type", "exit"}, {"code", 0}});
  f.ui.run_pending();
  // Reads seq as whatever kind it is, with null for a missing one, so an agent's "x" or 99 that
  // got through would show up as a mismatch.
  const auto numbers = [](const auto& messages) {
    std::vector<json> seqs;
    for (const auto& m : messages) seqs.push_back(m.value("seq", json()));
    return seqs;
  };
  std::vector<json> hooked;
  for (const test::HookCall& call : test::hook_calls(f.shell)) hooked.push_back(call.message);
  EXPECT_EQ(numbers(hooked), (std::vector<json>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(numbers(f.view("/p").log), (std::vector<json>{1, 2, 5, 6}));
  // An empty object gains the number and nothing else.
  EXPECT_EQ(hooked[4], json({{"seq", 5}}));

  // A restart counts from 1 again; messages of the replaced launch take no number.
  f.shell.calls.clear();
  const std::uint64_t old = gen;
  gen = f.launch("/p");
  f.send("/p", gen, {{"type", "started"}, {"folder", "/p"}});
  f.send("/p", old, {{"type", "notice"}});
  f.send("/p", gen, {{"type", "notice"}});
  f.ui.run_pending();
  hooked.clear();
  for (const test::HookCall& call : test::hook_calls(f.shell)) hooked.push_back(call.message);
  EXPECT_EQ(numbers(hooked), (std::vector<json>{1, 2}));
  EXPECT_EQ(numbers(f.view("/p").log), (std::vector<json>{1, 2}));
}

// Agents relay from their own threads at once; each launch's numbers still follow its order,
// and its log agrees with what the page got.
TEST(Relay, NumbersFollowEachAgentsOrderWhileAgentsRelayAtOnce) {
  // Each thread plays one agent and sends to its own folder alone. The folders and generations are
  // complete before the first thread starts and are only read afterwards.
  RelayFixture f;
  f.open_window(true, true);
  const std::vector<std::string> folders = {"/a", "/b", "/c"};
  std::vector<std::uint64_t> gens;
  for (const std::string& folder : folders) gens.push_back(f.launch(folder));
  constexpr int kEach = 2000;
  std::vector<std::thread> agents;
  for (std::size_t k = 0; k < folders.size(); ++k)
    agents.emplace_back([&, k] {
      for (int i = 1; i <= kEach; ++i)
        f.send(folders[k], gens[k], {{"type", i % 3 ? "notice" : "delta"}, {"n", i}});
    });
  // Runs while the agents are still sending, so batches are cut at arbitrary points. No fixed
  // number of turns is enough to empty the queue; the run after the joins delivers the rest.
  for (int turns = 0; turns < 50; ++turns) f.ui.run_pending();  // the UI thread takes its turns
  for (std::thread& agent : agents) agent.join();
  f.ui.run_pending();
  for (const std::string& folder : folders) {
    json last_seen = 0;
    for (const test::HookCall& call : test::hook_calls(f.shell)) {
      if (call.folder != folder) continue;
      // Greater, not greater by one: a waiting delta may have been replaced by a newer one, which
      // leaves a gap at the page.
      ASSERT_GT(call.message["seq"], last_seen) << folder;
      if (call.message["type"] != "delta") {
        EXPECT_EQ(call.message["seq"], call.message["n"]);
      }
      last_seen = call.message["seq"];
    }
    // 2000 is not a multiple of 3, so the last message is a notice, which is never replaced and
    // must arrive.
    EXPECT_EQ(last_seen, kEach) << folder;
    int expected = 0;
    for (const json& m : f.view(folder).log) {
      // Skips the multiples of 3, which were deltas and are not logged: after 2 the count passes 3
      // and stops at 4. With 2000 messages per folder the log never fills, so nothing has been
      // pushed out.
      while (++expected % 3 == 0) {
      }
      ASSERT_EQ(m["seq"], expected) << folder;
    }
  }
}

// While the UI thread is busy, a waiting delta gives way to a newer one of the same folder: a
// delta carries the whole reply so far. Nothing else is dropped, and no folder's order changes.
TEST(Relay, AWaitingDeltaGivesWayToANewerOneOfItsFolder) {
  // No run_pending until all is sent, so everything waits at once. A delta is replaced only while
  // no other message of its folder came after it; one of another folder in between does not
  // matter.
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t p = f.launch("/p");
  const std::uint64_t q = f.launch("/q");
  std::string reply;
  f.send("/p", p, {{"type", "turn.started"}});
  for (int i = 0; i < 2000; ++i) {
    reply += "word ";
    f.send("/p", p, {{"type", "delta"}, {"text", reply}});
    if (i % 500 == 0) f.send("/q", q, {{"type", "delta"}, {"text", std::to_string(i)}});
    // Comes right after the delta with 1001 words and closes it off: later deltas must not take a
    // place before this output, so they start a new one behind it.
    if (i == 1000) f.send("/p", p, {{"type", "tool.output"}, {"text", "out"}});
  }
  f.send("/p", p, {{"type", "message"}, {"text", reply}});
  f.send("/p", p, {{"type", "delta"}, {"text", "next"}});
  f.ui.run_pending();

  ASSERT_EQ(f.shell.calls.size(), 1u);
  // The full reply is 10,000 characters. Two kept deltas and the message come to about 25,000,
  // below the limit of 40,000; keeping every delta would take about ten million.
  EXPECT_LT(f.shell.calls[0].text.size(), 4 * reply.size()) << "old deltas were not kept";
  // A delta is named by its text's length, other messages by their type.
  std::vector<std::pair<std::string, json>> seen;
  for (const test::HookCall& call : test::hook_calls(f.shell)) {
    const std::string type = call.message.value("type", "");
    const json text = call.message.value("text", "");
    seen.emplace_back(call.folder,
                      type == "delta" ? json(text.get<std::string>().size()) : json(type));
  }
  // The deltas kept for /p have 1001 and 2000 words of five characters, and then "next". For /q
  // the last text, "1500", took the place of "1000", ahead of the tool output although it was sent
  // after it.
  const decltype(seen) expected = {
      {"/p", "turn.started"}, {"/p", 1001 * 5},  {"/q", 4}, {"/p", "tool.output"},
      {"/p", 2000 * 5},       {"/p", "message"}, {"/p", 4}};
  EXPECT_EQ(seen, expected);
}

// While the page works through one batch nothing more is sent to it: what arrives waits, and a
// newer delta replaces the waiting one, so a slow page bounds what is queued for it.
TEST(Relay, OneBatchAtATimeGoesToThePage) {
  // hold_evaluations records each script but keeps back its answer, so the page counts as busy
  // until finish_evaluations.
  RelayFixture f;
  f.open_window(true, true);
  f.shell.hold_evaluations = true;
  const std::uint64_t p = f.launch("/p");
  f.send("/p", p, {{"type", "turn.started"}});
  f.ui.run_pending();
  ASSERT_EQ(f.shell.calls.size(), 1u);
  std::string reply;
  for (int i = 0; i < 500; ++i) {
    reply += "word ";
    f.send("/p", p, {{"type", "delta"}, {"text", reply}});
    f.ui.run_pending();
  }
  f.send("/p", p, {{"type", "message"}, {"text", reply}});
  f.ui.run_pending();
  EXPECT_EQ(f.shell.calls.size(), 1u) << "nothing more while the page is busy";

  f.shell.finish_evaluations();
  f.ui.run_pending();
  ASSERT_EQ(f.shell.calls.size(), 2u);
  Types types;
  for (const test::HookCall& call : test::hook_calls(f.shell))
    types.push_back(call.message.value("type", ""));
  // The 500 deltas shrank to one, and the message sent after them stayed behind it.
  EXPECT_EQ(types, (Types{"turn.started", "delta", "message"}));
  EXPECT_EQ(test::hook_calls(f.shell)[1].message["text"], reply) << "the newest delta";

  // With this answer nothing is out and nothing waits, so the next message must go without needing
  // another answer first.
  f.shell.finish_evaluations();
  f.ui.run_pending();
  f.send("/p", p, {{"type", "turn.completed"}});
  f.ui.run_pending();
  EXPECT_EQ(f.shell.calls.size(), 3u) << "a page that has finished gets the next at once";
}

// A batch whose answer never comes holds nothing up once its page is gone: the window destroyed
// and made anew, the page loaded again, or its process ended. A late answer from the old page
// then lets no second batch out while the new page still works on one.
TEST(Relay, ABatchWhosePageIsGoneHoldsNothingUp) {
  struct Row {
    const char* what;
    std::function<void(HeadlessShell&)> go;
  } rows[] = {
      {"window destroyed and made anew",
       [](HeadlessShell& shell) {
         shell.close_window("computer");
         shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
       }},
      {"page loaded again",
       [](HeadlessShell& shell) { shell.navigate("computer", "computer.html"); }},
      {"page's process ended", [](HeadlessShell& shell) { shell.end_page("computer"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RelayFixture f;
    f.open_window(true, true);
    f.shell.hold_evaluations = true;
    const std::uint64_t p = f.launch("/p");
    f.send("/p", p, {{"type", "turn.started"}});
    f.ui.run_pending();
    ASSERT_EQ(f.shell.calls.size(), 1u);

    row.go(f.shell);
    const auto ended = [&] {
      return std::ranges::count(f.shell.operations, std::string("end page computer"));
    };
    // Counted after row.go, so that an end the row itself brings about is not blamed on the relay.
    const auto ended_before = ended();
    f.send("/p", p, {{"type", "notice"}, {"n", 1}});
    // Gives the relay's watch a turn as well; it must not end the new page for a batch the old one
    // left unanswered.
    f.shell.run_timers();
    f.ui.run_pending();
    ASSERT_EQ(f.shell.calls.size(), 2u);
    EXPECT_EQ(test::hook_types(f.shell), (Types{"turn.started", "notice"}));

    ASSERT_EQ(f.shell.unfinished_evaluations.size(), 2u);
    // The front entry belongs to the first batch, the back one to the second. If an answer were
    // not matched to its batch, this one would free the way for n 2 while the new page is still at
    // work.
    f.shell.unfinished_evaluations.front()();  // the old page answers after all
    f.send("/p", p, {{"type", "notice"}, {"n", 2}});
    f.ui.run_pending();
    EXPECT_EQ(f.shell.calls.size(), 2u) << "the new page has not finished its batch";
    f.shell.unfinished_evaluations.back()();
    f.ui.run_pending();
    EXPECT_EQ(f.shell.calls.size(), 3u);
    EXPECT_EQ(ended(), ended_before) << "a page that answers is not ended";
  }
}

// A page that takes long over a batch is left alone for as long as its process answers; once
// the batch has been out kBatchAnswerTime and the process does not answer, the process is ended,
// once, and what waited goes to the page that follows. With no batch out, nothing is watched.
TEST(Relay, APageStuckForGoodHasItsProcessEnded) {
  // The number of watch ticks that fit into the time allowed for an answer. If it were 10, the
  // first row would end the process on tick 11 and the second on tick 31.
  const long answer_ticks = kBatchAnswerTime / kBatchWatchTick;
  struct Row {
    const char* what;
    long answering_ticks;  // ticks with the process still answering
    long ticks_to_end;     // from the batch going out to the end of the process
  } rows[] = {
      {"not answering from the start", 0, answer_ticks + 1},
      {"slow for long, then not answering", 3 * answer_ticks, 3 * answer_ticks + 1},
  };
  const auto ends = [](const HeadlessShell& shell) {
    return std::ranges::count(shell.operations, std::string("end page computer"));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RelayFixture f;
    f.open_window(true, true);
    f.shell.hold_evaluations = true;
    const std::uint64_t p = f.launch("/p");
    f.send("/p", p, {{"type", "turn.started"}});
    f.ui.run_pending();
    f.send("/p", p, {{"type", "tool.output"}, {"text", "waits"}});
    f.ui.run_pending();
    ASSERT_EQ(f.shell.calls.size(), 1u);

    // Sets whether the process answers for just this tick, then fires the timers. Ticks count from
    // 0, so answering_ticks is also the first tick without an answer.
    const auto tick = [&](long ticks) {
      f.shell.windows.at("computer").responsive = ticks < row.answering_ticks;
      f.shell.run_timers();
    };
    for (long ticks = 0; ticks < row.ticks_to_end - 1; ++ticks) {
      tick(ticks);
      // Exactly one timer after each tick: the watch renews itself, and the message that waits
      // does not start a second one.
      ASSERT_EQ(f.shell.timers.size(), 1u) << "the batch is watched, once";
    }
    EXPECT_EQ(ends(f.shell), 0) << "ended too early";
    // In the second row this is the first tick without an answer, and it is enough: the batch has
    // long been out for the allowed time, and earlier answers do not start that time again.
    tick(row.ticks_to_end - 1);
    EXPECT_EQ(ends(f.shell), 1);
    f.ui.run_pending();
    ASSERT_EQ(f.shell.calls.size(), 2u) << "what waited goes to the next page";
    EXPECT_EQ(test::hook_types(f.shell), (Types{"turn.started", "tool.output"}));

    f.shell.finish_evaluations();  // the next page is quick
    f.ui.run_pending();
    // The watch may need a tick to notice that no batch is out. The bound keeps the loop finite if
    // it went on renewing itself.
    for (int i = 0; i < 3 && !f.shell.timers.empty(); ++i) f.shell.run_timers();
    EXPECT_TRUE(f.shell.timers.empty()) << "nothing out, nothing watched";
    EXPECT_EQ(ends(f.shell), 1);
  }
}

// While the page is stuck on a batch, what waits for it stays bounded: deltas take each other's
// place, a lone message goes out however large, and a pile of other messages over
// kMaxWaitingBytes is dropped; the page then loads again (its start-up replays the log, which
// holds them all) instead of going on with a gap, and later messages reach it as ever.
TEST(Relay, WhatWaitsForAStuckPageStaysBounded) {
  const std::string chunk(64 * 1024, 'x');
  // Eight chunks more than fill the bound, whatever its value: with a bound of 1 MiB it would be
  // 16 + 8 = 24 messages.
  const int pile = static_cast<int>(kMaxWaitingBytes / chunk.size()) + 8;
  struct Row {
    const char* what;
    std::function<void(RelayFixture&, std::uint64_t)> flood;
    bool reloaded;
    Types sent;  // after the stuck batch
  } rows[] = {
      {"deltas",
       [&](RelayFixture& f, std::uint64_t p) {
         for (int i = 0; i < pile; ++i) {
           f.send("/p", p, {{"type", "delta"}, {"text", std::to_string(i) + chunk}});
           f.ui.run_pending();
         }
       },
       false,
       {"delta"}},
      {"one message over the bound",
       [&](RelayFixture& f, std::uint64_t p) {
         // The text alone is as long as the bound, so the message with its other members is over
         // it. It waits alone, and dropping it would only cost a reload.
         f.send("/p", p, {{"type", "message"}, {"text", std::string(kMaxWaitingBytes, 'y')}});
       },
       false,
       {"message"}},
      {"a pile of tool output",
       [&](RelayFixture& f, std::uint64_t p) {
         for (int i = 0; i < pile; ++i) {
           f.send("/p", p, {{"type", "tool.output"}, {"n", i}, {"text", chunk}});
           f.ui.run_pending();
         }
       },
       true,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RelayFixture f;
    f.open_window(true, true);
    f.shell.hold_evaluations = true;
    const std::uint64_t p = f.launch("/p");
    f.send("/p", p, {{"type", "turn.started"}});
    f.ui.run_pending();
    row.flood(f, p);
    f.ui.run_pending();
    ASSERT_EQ(f.shell.calls.size(), 1u);

    // The stuck page answers at last. Only now does the relay either send what waited or, if that
    // was dropped, load the page again.
    f.shell.finish_evaluations();
    f.ui.run_pending();
    const bool reloaded =
        std::ranges::count(f.shell.operations, std::string("navigate computer computer.html")) == 1;
    EXPECT_EQ(reloaded, row.reloaded);
    Types sent = test::hook_types(f.shell);
    // Removes turn.started, the stuck batch itself, leaving what was sent after it.
    sent.erase(sent.begin());
    EXPECT_EQ(sent, row.sent);
    if (row.what == std::string("deltas"))
      EXPECT_TRUE(test::hook_calls(f.shell).back().message["text"].get<std::string>().starts_with(
          std::to_string(pile - 1)));
    // The whole pile and turn.started are in the log, so the reloaded page can get back what was
    // dropped from the queue.
    if (row.reloaded) EXPECT_EQ(f.view("/p").log.size(), static_cast<std::size_t>(pile + 1));

    // Answers the batch that the first two rows sent after the stuck one; otherwise turn.completed
    // would have to wait behind it.
    f.shell.finish_evaluations();
    f.send("/p", p, {{"type", "turn.completed"}});
    f.ui.run_pending();
    EXPECT_EQ(test::hook_types(f.shell).back(), "turn.completed");
  }
}

// The batch runs in a real script engine (node, as the pages' tools use): a message that makes the
// page's hook throw loses only itself.
TEST(Relay, AMessageThePageCannotHandleLosesOnlyItself) {
  RelayFixture f;
  f.open_window(true, true);
  const std::uint64_t gen = f.launch("/p");
  f.send("/p", gen, {{"type", "notice"}, {"text", "one"}});
  f.send("/p", gen, {{"type", "approval"}, {"id", "bad"}});
  f.send("/p", gen, {{"type", "approval"}, {"id", "a1"}, {"title", "Edit"}});
  f.send("/p", gen, {{"type", "turn.completed"}});
  f.ui.run_pending();
  ASSERT_EQ(f.shell.calls.size(), 1u);

  // The process id keeps test runs going on at the same time from writing to each other's script.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("relay-batch-" + std::to_string(::getpid()) + ".js");
  {
    std::ofstream js(file);
    js << "const window = {}; const seen = []; console.error = () => {};\n"
          "window.__amb = (m, folder) => { if (m.id === 'bad') throw new Error('cannot draw');"
          " seen.push(m.type + '#' + m.seq + '@' + folder); };\n"
       << "(function (text) {" << kPageFeedBody << "})(" << json(f.shell.calls[0].text).dump()
       << ");\nprocess.stdout.write(seen.join(' '));\n";
  }
  std::string out;
  FILE* node = ::popen(("node " + file.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(node, nullptr);
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, node)) out.append(buffer, n);
  // Called after the output has been read to its end, so node cannot be left blocked on a full
  // pipe. A status other than 0 shows the collected output, including what the shell or node
  // complained about.
  const int status = ::pclose(node);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << out;
  // Number 2 is the message that threw. Those after it keep their numbers and their order.
  EXPECT_EQ(out, "notice#1@/p approval#3@/p turn.completed#4@/p");
}

}  // namespace
}  // namespace amb
