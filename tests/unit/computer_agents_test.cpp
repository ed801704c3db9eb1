// The agent host with real processes: the scripted stand-in agent of fixtures/agents and the demo
// agent, started through the commands as the workspace page starts them.
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/bridge.h"
#include "computer/computer_host.h"
#include "computer_test_support.h"
#include "platform/child_process.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using test::eventually;
using test::hook_calls;
using test::hook_types;
using test::read_text;
using test::TempDir;
using test::write_text;
using Types = std::vector<std::string>;

const fs::path kScriptedAgent =
    fs::path(AMBRISA_SOURCE_DIR) / "tests/unit/fixtures/agents/scripted-agent.cjs";
const fs::path kDemoAgent = fs::path(AMBRISA_SOURCE_DIR) / "tools/demo-agent/ambrisa.js";
constexpr const char* kComputerPage = "app://localhost/computer.html";

// Used as a polling condition, so one wrong "still there" costs only another look. Signal 0
// delivers nothing; it only asks whether the pid can be signalled, and a failure counts as gone.
bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // A zombie waiting for a parent that never reaps it is gone as well.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so only the last ')'
  // is a sure anchor. In "123 (node) Z 1" the state letter is two characters after it.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

struct Answer {
  // Starts as a rejection, so a command that never replies reads as the error "not answered" and
  // not as a success.
  Outcome outcome = Rejection{"not answered"};
  bool ok() const { return std::holds_alternative<ordered_json>(outcome); }
  // A refusal becomes the string "rejected", which equals neither true, false nor null, so
  // comparing value() alone also catches a refused call.
  ordered_json value() const {
    return ok() ? std::get<ordered_json>(outcome) : ordered_json("rejected");
  }
  std::string error() const { return ok() ? "" : std::get<Rejection>(outcome).message; }
};

// Short, so that the tests of stopping take a moment, not the program's three seconds.
constexpr std::chrono::milliseconds kTestStopGrace{1500};

// The host behind its commands on a headless shell. The runtime runs tasks in place; the UI
// thread is a queue that the test runs.
struct Agents {
  // A command goes from call() through the dispatcher to the host within the calling thread. What
  // the agents say goes the other way: it is posted to `ui`, and reaches `shell`, where messages()
  // reads it back, only when a test runs that queue through eventually(), wait_for() or
  // run_pending().
  HeadlessShell shell;
  test::UiQueue ui;
  TempDir dir;
  Dispatcher dispatcher;
  std::map<std::string, std::string> agent_env;  // on top of this process's environment
  fs::path script = kScriptedAgent;
  std::optional<std::string> search_path;  // PATH for the node search, when not this process's
  // Its callbacks capture `this` and use the fields above, so it is declared after them and goes
  // before them.
  std::unique_ptr<ComputerHost> host;

  explicit Agents(std::string mode = "echo",
                  std::optional<ConfinementTools> confinement = std::nullopt) {
    agent_env["SCRIPTED_AGENT"] = std::move(mode);
    LaunchSettings launch;
    // The script, search path and extra environment are looked up through `this` on each use, not
    // copied here, so a test can change them between two starts on the same host.
    launch.agent_script = [this] { return std::optional<fs::path>(script); };
    // Replaces PATH only for lookups through this function. The environment handed to the agent
    // comes from base_environment below and does not take search_path into account.
    launch.env = [this](std::string_view name) {
      if (name == "PATH" && search_path) return search_path;
      return process_environment()(name);
    };
    launch.base_environment = [this] {
      std::vector<std::string> env = current_environment();
      for (const auto& [name, value] : agent_env) env.push_back(name + "=" + value);
      return env;
    };
    // Ends the wait for a node that never answers its version probe, such as the sleeping one in
    // RefusalsLeaveNoTrace. It also limits how long a GatedNode can be held.
    launch.probe_limit = std::chrono::seconds(2);
    launch.confinement = std::move(confinement);
    // Because tasks run in place, a start blocks its caller through the probe. That is why call()
    // can read the answer right after dispatch, and why overlapping starts need real threads.
    host = std::make_unique<ComputerHost>(
        ComputerContext{shell, [](std::function<void()> task) { task(); },
                        [this](std::function<void()> task) { ui.post(std::move(task)); },
                        dir / "folders.json", std::move(launch), kTestStopGrace});
    host->register_commands(dispatcher);
    // The same label and page that call() uses by default; the commands turn away a caller that
    // differs in either.
    shell.create_window({.label = "computer", .url = kComputerPage});
  }
  // The host must end while the shell, the queue and the captured fields still exist. After a test
  // has reset it already, this does nothing.
  ~Agents() { host.reset(); }

  Answer call(const std::string& command, json args, const std::string& label = "computer",
              const std::string& page = kComputerPage) {
    Answer answer;
    BridgeCall call{command, std::move(args), Caller{label, page}, nullptr};
    // Writes through a reference to a local, so the reply has to come before call() returns.
    call.reply = std::make_shared<Reply>([&answer](Outcome o) { answer.outcome = std::move(o); });
    EXPECT_TRUE(dispatcher.dispatch(call)) << command;
    // Gives up this share of the reply while `answer`, which its callback refers to, is still in
    // place.
    call.reply.reset();
    return answer;
  }
  // Registers the folder directly in the store, without the dialog. Use the returned string, not
  // dir / name, in calls and comparisons: it is the form under which the store lists the folder,
  // and value() throws if the store refused it.
  std::string folder(const std::string& name) {
    fs::create_directories(dir / name);
    return host->folders().add(dir / name, UiLanguage::english).value();
  }
  Answer start(const std::string& folder, bool restart = false) {
    return call("computer_start", {{"folder", folder}, {"restart", restart}});
  }
  // Only what has already been delivered, in order of arrival. It does not run the UI queue, so a
  // posted message that is still waiting there is missing from the result.
  std::vector<json> messages(const std::string& folder) {
    std::vector<json> out;
    for (const test::HookCall& c : hook_calls(shell))
      if (c.folder == folder) out.push_back(c.message);
    return out;
  }
  Types types(const std::string& folder) {
    Types out;
    for (const json& m : messages(folder)) out.push_back(m.value("type", ""));
    return out;
  }
  // The first message of `type` from `folder`, once it has arrived.
  std::optional<json> wait_for(const std::string& folder, const std::string& type,
                               std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // The search covers all messages since the host was made, not just those after this call.
    // After a restart it would find the first "ready" again, so such tests wait for a count of
    // messages instead. Stays empty when the time runs out.
    std::optional<json> found;
    eventually(
        ui,
        [&] {
          // The assignment stores the match and has_value() on its result is then true, which ends
          // the wait.
          for (const json& m : messages(folder))
            if (m.value("type", "") == type) return (found = m).has_value();
          return false;
        },
        limit);
    return found;
  }
  // An empty optional is sent as JSON null, for callers such as running() that need only the list
  // of folders.
  ordered_json state(const std::optional<std::string>& folder) {
    return call("computer_state", {{"folder", folder ? json(*folder) : json(nullptr)}}).value();
  }
  bool running(const std::string& folder) {
    // Kept in a local because the loop walks a reference into it; a temporary would be destroyed
    // before the first step.
    const ordered_json all = state(std::nullopt);
    for (const auto& f : all["folders"])
      if (f["path"] == folder) return f["running"].get<bool>();
    // A folder that is not listed counts as not running, so false alone does not prove that the
    // folder is known.
    return false;
  }
};

// A `node` on the search path whose version probe waits while the test holds it, so that starts
// can be made to overlap; as the agent it notes its pid and sleeps.
struct GatedNode {
  // Test and script talk through files in here: "go" lets probes pass, each probe leaves a
  // "probing.<pid>", and each agent adds its pid as a line to "agents".
  fs::path dir;
  explicit GatedNode(Agents& a) : dir(a.dir / "gate") {
    fs::create_directories(dir / "bin");
    // The pid in the marker's name keeps simultaneous probes apart. The final exec keeps the
    // shell's pid, so the number noted in "agents" is that of the process that goes on sleeping
    // and can be checked later.
    write_text(dir / "bin/node", R"(#!/bin/sh
gate=$(dirname "$0")/..
if [ "$1" = --version ]; then
  : > "$gate/probing.$$"
  while [ ! -e "$gate/go" ]; do sleep 0.02; done
  exec echo v20.0.0
fi
echo $$ >> "$gate/agents"
exec sleep 600
)");
    fs::permissions(dir / "bin/node", fs::perms::owner_all);
    // The gate begins open, so starts that only prepare a test pass straight through.
    release();
    a.search_path = (dir / "bin").string() + ":" + std::getenv("PATH");
  }
  // Holds back only probes that look for the file after this; one that has already seen it goes
  // on. Removing a file that is not there is no error.
  void hold() { fs::remove(dir / "go"); }
  void release() { write_text(dir / "go", ""); }
  // Markers are never deleted, so this counts every probe so far, finished or waiting. Compare it
  // with an earlier count.
  std::size_t probes() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().starts_with("probing.")) ++n;
    return n;
  }
  // The agents it has run, oldest first, once at least `expected` have noted themselves and a
  // moment has passed for any more to do so.
  std::vector<pid_t> agents(std::size_t expected) const {
    auto noted = [&] {
      std::vector<pid_t> pids;
      std::istringstream lines(fs::exists(dir / "agents") ? read_text(dir / "agents") : "");
      for (pid_t pid; lines >> pid;) pids.push_back(pid);
      return pids;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Running out of time is not an error here: the caller gets the pids there are and compares
    // the number itself. With `expected` 0 the loop ends at once, and only the pause below gives
    // an unwanted agent time to show up.
    while (noted().size() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return noted();
  }
};

// Starts every folder on a thread of its own and lets their probes go only once all of them are
// in one; `while_held` runs meanwhile. The answers in the order of `folders`.
std::vector<Answer> overlapping_starts(Agents& a, GatedNode& node,
                                       const std::vector<std::string>& folders,
                                       const std::function<void()>& while_held = {}) {
  // Earlier starts have left their markers. With five of them and two folders, the wait below is
  // for seven.
  const std::size_t before = node.probes();
  // Must come before the first thread, or a probe could slip through the open gate and the starts
  // would not overlap.
  node.hold();
  // Sized in advance, so that each thread writes to an element of its own and the vector never
  // moves; no lock is needed. They may be read only after the joins.
  std::vector<Answer> answers(folders.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < folders.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = a.start(folders[i]); });
  // A failure here must not leave the function: the gate still has to open and the threads be
  // joined, since destroying a joinable std::thread terminates the program.
  EXPECT_TRUE(eventually(
      a.ui, [&] { return node.probes() == before + folders.size(); }, std::chrono::seconds(5)))
      << "every start is in its probe at once";
  if (while_held) while_held();
  node.release();
  for (std::thread& thread : threads) thread.join();
  return answers;
}

TEST(Agents, StartRelaysStartedFirstAndAnswersFalseWhileRunning) {
  Agents a;
  const std::string p = a.folder("p");
  EXPECT_EQ(a.start(p).value(), true);
  const std::optional<json> ready = a.wait_for(p, "ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(a.types(p).front(), "started");
  // seq counts from 1, and confinement is null because this host was given no confinement tools.
  EXPECT_EQ(a.messages(p).front(),
            json({{"type", "started"}, {"folder", p}, {"confinement", nullptr}, {"seq", 1}}));
  EXPECT_EQ((*ready)["cwd"], p);
  EXPECT_EQ((*ready)["env"], "1");

  // Without `restart`, a start of a running folder is answered with false and is no error. The
  // list of types further down, with a single "started", shows that it launched nothing.
  EXPECT_EQ(a.start(p).value(), false);
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "prompt"}, {"text", "hi"}}}})
                .value(),
            nullptr);
  const std::optional<json> echo = a.wait_for(p, "echo");
  ASSERT_TRUE(echo);
  // The line as the agent read it. The keys are in alphabetical order because nlohmann::json sorts
  // them, although the call names "type" first.
  EXPECT_EQ((*echo)["line"], R"({"text":"hi","type":"prompt"})");
  EXPECT_EQ(a.types(p), (Types{"started", "ready", "echo"})) << "one process only";

  const ordered_json state = a.state(p);
  EXPECT_EQ(state["platform"], "linux");
  EXPECT_EQ(state["german"], false);
  // ordered_json compares keys in their order too, so this pins the order of the fields as well as
  // their values.
  EXPECT_EQ(state["folders"],
            ordered_json::parse(R"([{"path":)" + json(p).dump() +
                                R"(,"running":true,"busy":false,"waiting":false,"confined":false}])"));
  ASSERT_EQ(state["log"].size(), 3u);
  EXPECT_EQ(state["log"][0]["type"], "started");
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"german", "platform", "folders", "log"}));
}

TEST(Agents, ARestartStopsTheOldProcessAndNothingOfItArrives) {
  Agents a;
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  // If no "ready" comes, value() throws and the test fails here, before a meaningless pid is used.
  const pid_t old_pid = a.wait_for(p, "ready").value()["pid"];
  EXPECT_EQ(a.start(p, true).value(), true);
  // Four messages mean "started" and "ready" twice. Waiting for "ready" by type would return at
  // once with that of the old process.
  ASSERT_TRUE(eventually(a.ui, [&] { return a.types(p).size() == 4; }));
  const pid_t new_pid = a.messages(p).back()["pid"];
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(eventually(a.ui, [&] { return process_gone(old_pid); }));
  // Gives late output of the old process time to be posted, and then runs the queue. Without both,
  // the check that nothing more arrived could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a.ui.run_pending();
  // The old one said "dying" on its way out, and its output ended: neither reached the page.
  EXPECT_EQ(a.types(p), (Types{"started", "ready", "started", "ready"}));
  const ordered_json log = a.state(p)["log"];
  // The page received four messages, but the log holds only the two of the new process: a restart
  // begins it afresh.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["pid"], new_pid);
}

TEST(Agents, AStopEndsTheProcessWithoutAnExitMessage) {
  Agents a;
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  const pid_t pid = a.wait_for(p, "ready").value()["pid"];
  EXPECT_EQ(a.call("computer_stop", {{"folder", p}}).value(), nullptr);
  EXPECT_TRUE(eventually(a.ui, [&] { return process_gone(pid); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a.ui.run_pending();
  // No "exit" follows a stop that was asked for; that message is for an agent whose output ends
  // without one.
  EXPECT_EQ(a.types(p), (Types{"started", "ready"}));
  EXPECT_FALSE(a.running(p));
  // A stop also empties the log, whereas an agent that ends by itself keeps its log until the next
  // start.
  EXPECT_EQ(a.state(p)["log"], ordered_json::array());
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}).error(),
            "not running");
  // Stopping a folder that has no agent, or is not even known, is answered like any other stop.
  EXPECT_EQ(a.call("computer_stop", {{"folder", "/not/started"}}).value(), nullptr);
}

TEST(Agents, AnAgentThatEndsByItselfLeavesItsCodeAndTheEndOfItsErrors) {
  Agents a("exit");
  a.agent_env["SCRIPTED_AGENT_STDERR"] = "10000";
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  const std::optional<json> exit = a.wait_for(p, "exit");
  ASSERT_TRUE(exit);
  const std::string tail = (*exit)["stderr"];
  // 1496 letters and the four characters of "END\n" make 1500: of the longer error output only the
  // last 1500 characters are passed on.
  EXPECT_EQ(tail, std::string(1496, 'e') + "END\n");
  // The code is there unless the output closed a moment before the process ended.
  EXPECT_TRUE((*exit)["code"] == 3 || (*exit)["code"].is_null()) << *exit;
  EXPECT_FALSE(a.running(p));
  const ordered_json log = a.state(p)["log"];
  EXPECT_EQ(log.back()["type"], "exit");
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}).error(),
            "not running");

  // A new launch goes into the same record, its log starting over.
  a.agent_env["SCRIPTED_AGENT"] = "echo";
  // An agent that has ended does not count as running, so a plain start launches again without
  // `restart`.
  EXPECT_EQ(a.start(p).value(), true);
  ASSERT_TRUE(a.wait_for(p, "ready"));
  EXPECT_EQ(a.state(p)["log"][0]["type"], "started");
}

TEST(Agents, AtMostSixRunButARestartOfOneOfThemIsAllowed) {
  Agents a;
  std::vector<std::string> folders;
  for (int i = 0; i < 7; ++i) folders.push_back(a.folder("p" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) ASSERT_EQ(a.start(folders[i]).value(), true) << i;
  EXPECT_EQ(a.start(folders[6]).error(), "At most 6 folders at once. Stop another one.");
  // The language is read for each call, so the same refusal changes its wording without a new
  // host.
  a.shell.language = "de_DE";
  EXPECT_EQ(a.start(folders[6]).error(), "Höchstens 6 Ordner gleichzeitig. Beende einen anderen.");
  // With six running there is no free place, but a restart takes over the one its own folder
  // already has.
  EXPECT_EQ(a.start(folders[2], true).value(), true);
  // The place is free as soon as the stop has been answered; the next start follows without any
  // wait.
  a.call("computer_stop", {{"folder", folders[0]}});
  EXPECT_EQ(a.start(folders[6]).value(), true);
}

TEST(Agents, RefusalsLeaveNoTrace) {
  Agents a;
  const std::string p = a.folder("p");
  const std::string gone = a.folder("gone");
  // Only the directory goes; the folder stays in the list. So this refusal differs from the one
  // for a path that was never added.
  fs::remove(gone);
  EXPECT_EQ(a.start("/never/added").error(), "unknown folder");
  EXPECT_EQ(a.start(gone).error(), "This folder no longer exists.");
  a.shell.language = "de";
  EXPECT_EQ(a.start(gone).error(), "Den Ordner gibt es nicht mehr.");

  a.script = a.dir / "missing.js";
  EXPECT_EQ(a.start(p).error(), "cli missing");
  // A directory at the script's path is refused like a missing script, so it is not enough that
  // the path exists.
  a.script = a.dir.path();
  EXPECT_EQ(a.start(p).error(), "cli missing");
  a.script = kScriptedAgent;

  // A node that is too old, or one that hangs, found first on PATH.
  fs::create_directories(a.dir / "bin");
  const fs::path fake = a.dir / "bin" / "node";
  a.search_path = (a.dir / "bin").string() + ":" + std::getenv("PATH");
  // In turn a version too old, a probe that runs into probe_limit, an empty version and a failing
  // exit code. All four end in the same answer.
  for (const std::string& body : {"echo v18.19.0", "exec sleep 600", "echo", "exit 1"}) {
    write_text(fake, "#!/bin/sh\n" + body + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    EXPECT_EQ(a.start(p).error(), "node-old") << body;
  }
  // The same path now succeeds on the same host, so a failed probe is not remembered from one
  // start to the next.
  write_text(fake, "#!/bin/sh\n[ \"$1\" = --version ] && exec echo v20.0.0\nexec sleep 600\n");
  EXPECT_EQ(a.start(p).value(), true) << "a node of version 20 is new enough";
  a.call("computer_stop", {{"folder", p}});
  a.ui.run_pending();
  // One "started" for the whole test: none of the refused starts before it sent the page anything.
  EXPECT_EQ(a.types(p), (Types{"started"}));
  EXPECT_EQ(a.types(gone), Types{});
}

TEST(FolderCommands, AddRemoveAndRevealThroughTheDialogAndTheFileManager) {
  Agents a;
  fs::create_directories(a.dir / "real");
  fs::create_directory_symlink(a.dir / "real", a.dir / "link");
  // The dialog returns the link, but the list holds the resolved path, so later commands must name
  // this one.
  const std::string real = fs::canonical(a.dir / "real").string();
  using Choice = Shell::FolderChoice;
  // The four answers are used up in this order, one for each computer_add_folder below: a folder,
  // a cancel, a failed choice and the root directory.
  a.shell.folder_answers.push_back(Choice::ok((a.dir / "link").string()));
  a.shell.folder_answers.push_back(Choice::ok(std::nullopt));
  a.shell.folder_answers.push_back(
      Choice::fail("the chosen folder is not on this computer's disks"));
  a.shell.folder_answers.push_back(Choice::ok("/"));
  EXPECT_EQ(a.call("computer_add_folder", json::object()).value(), real);
  const std::string written = read_text(a.dir / "folders.json");
  // A cancelled dialog is answered with null and not with an error.
  EXPECT_EQ(a.call("computer_add_folder", json::object()).value(), nullptr);
  EXPECT_EQ(a.call("computer_add_folder", json::object()).error(),
            "the chosen folder is not on this computer's disks");
  EXPECT_EQ(a.call("computer_add_folder", json::object()).error(),
            "A whole drive is too much. Please pick a project folder.");
  EXPECT_EQ(read_text(a.dir / "folders.json"), written) << "cancel and refusals leave the file";
  EXPECT_EQ(a.shell.folder_dialogs, std::vector<std::string>(4, "computer"));

  // A folder outside the list is ignored without an error; that nothing was opened shows only in
  // `revealed` below.
  EXPECT_EQ(a.call("computer_reveal", {{"folder", "/not/listed"}}).value(), nullptr);
  EXPECT_EQ(a.call("computer_reveal", {{"folder", real}}).value(), nullptr);
  EXPECT_EQ(a.shell.revealed, std::vector<std::string>{real});

  ASSERT_EQ(a.start(real).value(), true);
  const pid_t pid = a.wait_for(real, "ready").value()["pid"];
  // Removing a folder also stops its agent and drops its log, as the checks below show.
  EXPECT_EQ(a.call("computer_remove_folder", {{"folder", real}}).value(), nullptr);
  EXPECT_EQ(a.host->folders().read(), std::vector<std::string>{});
  EXPECT_TRUE(eventually(a.ui, [&] { return process_gone(pid); }));
  EXPECT_EQ(a.state(real)["log"], ordered_json::array());
  EXPECT_EQ(a.start(real).error(), "unknown folder");
}

TEST(Agents, CallersOtherThanTheComputerPageAreTurnedAway) {
  Agents a;
  const std::string p = a.folder("p");
  // Each pair has just one wrong half: the right page in another window, then the right window
  // showing another page. Both halves must match.
  for (const auto& [label, page] : std::vector<std::pair<std::string, std::string>>{
           {"main", kComputerPage}, {"computer", "https://svc.example/computer.html"}}) {
    EXPECT_EQ(a.call("computer_start", {{"folder", p}, {"restart", false}}, label, page).error(),
              "not allowed");
    EXPECT_EQ(
        a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}, label, page).error(),
        "not allowed");
    EXPECT_EQ(a.call("computer_add_folder", json::object(), label, page).error(), "not allowed");
    // These three give a null answer where the others reject, so the state after the loop has to
    // prove that nothing was done or told.
    EXPECT_EQ(a.call("computer_state", {{"folder", p}}, label, page).value(), nullptr);
    EXPECT_EQ(a.call("computer_remove_folder", {{"folder", p}}, label, page).value(), nullptr);
    EXPECT_EQ(a.call("computer_reveal", {{"folder", p}}, label, page).value(), nullptr);
  }
  EXPECT_EQ(a.host->folders().read(), std::vector<std::string>{p});
  EXPECT_TRUE(a.shell.revealed.empty());
  EXPECT_TRUE(a.shell.folder_dialogs.empty());
  EXPECT_TRUE(a.state(std::nullopt)["folders"][0]["running"] == false);
}

TEST(Agents, AFloodArrivesWholeAndInOrder) {
  Agents a("flood");
  a.agent_env["SCRIPTED_AGENT_COUNT"] = "20000";
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  // The 20000 numbered messages and the "started" before them.
  ASSERT_TRUE(eventually(a.ui, [&] { return a.types(p).size() == 20001; }));
  const std::vector<json> messages = a.messages(p);
  // The offset of one skips "started". ASSERT stops at the first gap, where EXPECT would report
  // every message after it.
  for (int n = 0; n < 20000; ++n) ASSERT_EQ(messages[n + 1]["n"], n);
  const ordered_json log = a.state(p)["log"];
  ASSERT_EQ(log.size(), 3000u);
  // The log keeps the newest 3000. Of 20001 messages it has dropped "started" and the numbers 0 to
  // 16999, so it begins at 17000.
  EXPECT_EQ(log.front()["n"], 17000);
  EXPECT_LT(a.shell.calls.size(), 20001u) << "waiting messages share evaluations";
}

TEST(Agents, LinesThatAreNoMessagesAreSkippedAndBrokenUtf8EndsTheReading) {
  Agents a("garbage");
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  const std::optional<json> exit = a.wait_for(p, "exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["code"], nullptr) << "the process still runs";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  a.ui.run_pending();
  // Of all the agent wrote, two lines count as messages. The "exit" marks the end of its output
  // here, not the end of its process.
  EXPECT_EQ(a.types(p), (Types{"started", "a", "b", "exit"}));
  EXPECT_TRUE(a.running(p)) << "its output ended, but the process lives";
  // "Running" follows the process, but sending also ends with the output: a folder can be listed
  // as running and still refuse messages.
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}).error(),
            "not running");
}

TEST(Agents, NothingTheAgentStartedOutlivesAStop) {
  Agents a("stubborn");
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  const pid_t child = a.wait_for(p, "child").value()["pid"];
  // Makes sure of the premise: if SIGTERM ended this child, the test would pass without the host
  // ever having to use force.
  kill(child, SIGTERM);  // ignored
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(process_gone(child));
  a.call("computer_remove_folder", {{"folder", p}});
  EXPECT_TRUE(eventually(
      a.ui, [&] { return process_gone(child); }, std::chrono::seconds(5)));
  EXPECT_EQ(a.host->folders().read(), std::vector<std::string>{});
}

TEST(Agents, TheEndOfTheProgramStopsEveryAgentAndDoesNotHang) {
  Agents a("stubborn");
  const std::string p = a.folder("p");
  const std::string q = a.folder("q");
  ASSERT_EQ(a.start(p).value(), true);
  const pid_t child = a.wait_for(p, "child").value()["pid"];
  // Affects launches from here on; the agent already running in p keeps its mode. The host thus
  // ends with three agents that behave differently.
  a.agent_env["SCRIPTED_AGENT"] = "leaker";
  ASSERT_EQ(a.start(q).value(), true);
  const pid_t leaked = a.wait_for(q, "child").value()["pid"];
  a.agent_env["SCRIPTED_AGENT"] = "echo";
  const std::string r = a.folder("r");
  ASSERT_EQ(a.start(r).value(), true);
  const pid_t agent = a.wait_for(r, "ready").value()["pid"];

  const auto before = std::chrono::steady_clock::now();
  a.host.reset();  // as when the main loop ends
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Killed by then; the kernel may take a moment more to finish them.
  EXPECT_TRUE(eventually(
      a.ui, [&] { return process_gone(child) && process_gone(agent); }, std::chrono::seconds(2)));
  // A process in a session of its own is out of reach, but it cannot keep the host waiting.
  kill(leaked, SIGKILL);
}

TEST(Agents, TheDemoAgentSignsInAndRunsATerminalCommand) {
  Agents a;
  a.script = kDemoAgent;
  a.agent_env["AMBRISA_DEMO_DELAY_MS"] = "0";
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  ASSERT_TRUE(a.wait_for(p, "auth.needed"));
  a.call("computer_send", {{"folder", p}, {"msg", {{"type", "login"}, {"key", "k-123"}}}});
  ASSERT_TRUE(a.wait_for(p, "ready"));
  // The shell has to work out 6*7. Finding "hello-42" therefore proves that the command ran, as an
  // echo of its text would not contain it.
  a.call("computer_send",
         {{"folder", p}, {"msg", {{"type", "shell"}, {"command", "echo hello-$((6*7))"}}}});
  const std::optional<json> end = a.wait_for(p, "shell.end");
  ASSERT_TRUE(end);
  std::string output;
  // The output may come in several messages and be cut anywhere, so it is joined before the
  // search.
  for (const json& m : a.messages(p))
    if (m.value("type", "") == "shell.output") output += m.value("text", "");
  EXPECT_NE(output.find("hello-42"), std::string::npos) << output;
  const ordered_json state = a.state(p);
  EXPECT_EQ(state["folders"][0]["busy"], false);
  EXPECT_EQ(state["folders"][0]["running"], true);
}

TEST(AgentStartRaces, TwoStartsAtFiveAgentsTakeOnlyTheLastPlace) {
  Agents a;
  GatedNode node(a);
  std::vector<std::string> folders;
  for (int i = 0; i < 7; ++i) folders.push_back(a.folder("p" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(a.start(folders[i]).value(), true) << i;
  // Both starts reach their probe while only five agents run, so each still sees a free place. The
  // limit has to hold again after the probe.
  const std::vector<Answer> answers = overlapping_starts(a, node, {folders[5], folders[6]});
  // Which of the two wins is up to the scheduler; the test only asks that exactly one does.
  const int started = (answers[0].value() == true) + (answers[1].value() == true);
  EXPECT_EQ(started, 1) << answers[0].error() << " / " << answers[1].error();
  const Answer& refused = answers[0].ok() ? answers[1] : answers[0];
  EXPECT_EQ(refused.error(), "At most 6 folders at once. Stop another one.");
  EXPECT_EQ(a.host->table().count_running(), 6u);
  EXPECT_EQ(node.agents(6).size(), 6u) << "the refused start launched nothing";
}

TEST(AgentStartRaces, ADoubleStartOfOneFolderRunsOneProcess) {
  Agents a;
  GatedNode node(a);
  const std::string p = a.folder("p");
  const std::vector<Answer> answers = overlapping_starts(a, node, {p, p});
  std::vector<ordered_json> values = {answers[0].value(), answers[1].value()};
  // Either thread may come first, so the answers are sorted; false sorts before true.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<ordered_json>{false, true}));
  const std::vector<pid_t> agents = node.agents(1);
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_FALSE(process_gone(agents[0]));
  EXPECT_TRUE(a.running(p));
  a.ui.run_pending();
  EXPECT_EQ(a.types(p), Types{"started"});
}

TEST(AgentStartRaces, AFolderRemovedDuringTheProbeGetsNoAgent) {
  Agents a;
  GatedNode node(a);
  const std::string p = a.folder("p");
  // The folder is still listed when the start enters its probe and is gone when the probe ends.
  // The start must therefore look again before it launches.
  const std::vector<Answer> answers = overlapping_starts(a, node, {p}, [&] {
    a.call("computer_remove_folder", {{"folder", p}});
  });
  EXPECT_EQ(answers[0].error(), "unknown folder");
  EXPECT_EQ(node.agents(0), std::vector<pid_t>{});
  EXPECT_EQ(a.host->table().count_running(), 0u) << "no hidden agent takes one of the places";
  EXPECT_EQ(a.state(p)["log"], ordered_json::array());
}

TEST(Agents, AnAgentInheritsNoDescriptorButItsStandardThree) {
  Agents a;
  const std::string p = a.folder("p");
  // A descriptor of this process that is not close-on-exec, as a library might leave one.
  const int held = ::open((a.dir / "held").c_str(), O_CREAT | O_RDONLY, 0600);
  // Above the standard three, so that it would stand out in the agent's listing if it were
  // inherited.
  ASSERT_GE(held, 3);
  // In place of node: the probe answers, the agent lists its descriptors.
  fs::create_directories(a.dir / "bin");
  // The exec matters: ls takes the agent's place and so lists exactly the descriptors the agent
  // was given, with standard output sent to the file.
  write_text(a.dir / "bin/node", R"(#!/bin/sh
[ "$1" = --version ] && exec echo v20.0.0
exec ls -l /proc/self/fd > "$(dirname "$0")/../fds"
)");
  fs::permissions(a.dir / "bin/node", fs::perms::owner_all);
  a.search_path = (a.dir / "bin").string() + ":" + std::getenv("PATH");
  ASSERT_EQ(a.start(p).value(), true);
  ASSERT_TRUE(a.wait_for(p, "exit"));
  ::close(held);
  const std::string listing = read_text(a.dir / "fds");
  // Each line ends "<fd> -> <target>"; above 2 only the folder ls itself reads.
  std::set<int> open;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // For "... 3 -> /proc/9/fd" the search backwards from just before the arrow finds the blank in
    // front of 3, and stoi stops at the blank after it.
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    open.insert(fd);
    if (fd > 2) EXPECT_TRUE(line.ends_with("/fd")) << line;
  }
  // 3 is the directory that ls itself has open; a leaked descriptor would add a further number.
  EXPECT_EQ(open, (std::set<int>{0, 1, 2, 3})) << listing;
}

// Restores the working folder of this process.
struct WorkingFolder {
  // Member initialisers run before the constructor's body, so this still sees the old folder.
  fs::path before = fs::current_path();
  explicit WorkingFolder(const fs::path& now) { fs::current_path(now); }
  ~WorkingFolder() { fs::current_path(before); }
};

TEST(Agents, ARelativePathEntryCannotRunTheProjectsOwnNode) {
  Agents a;
  const std::string p = a.folder("p");
  fs::create_directories(fs::path(p) / "node_modules/.bin");
  const fs::path planted = fs::path(p) / "node_modules/.bin/node";
  // Its probe answers with a version that would be accepted. The marker file is written only when
  // it is run as the agent, not by the probe.
  write_text(planted, "#!/bin/sh\n[ \"$1\" = --version ] && exec echo v22.0.0\n: > '" +
                          (a.dir / "planted-ran").string() + "'\nexec sleep 600\n");
  fs::permissions(planted, fs::perms::owner_all);
  // Also found from the program's own working folder, as when it was started in the project.
  WorkingFolder in_project(p);
  a.search_path = std::string("node_modules/.bin:") + std::getenv("PATH");
  ASSERT_EQ(a.start(p).value(), true);
  const std::optional<json> ready = a.wait_for(p, "ready");
  ASSERT_TRUE(ready) << "the installed node runs the agent";
  EXPECT_EQ((*ready)["cwd"], p);
  EXPECT_FALSE(fs::exists(a.dir / "planted-ran"));
}

TEST(Agents, StoppingForARestartWaitsUntilEveryAgentIsGoneAndStartsNoMore) {
  Agents a("stubborn");
  const std::string p = a.folder("p");
  const std::string q = a.folder("q");
  ASSERT_EQ(a.start(p).value(), true);
  const pid_t child = a.wait_for(p, "child").value()["pid"];
  const std::string stat = read_text("/proc/" + std::to_string(child) + "/stat");
  // Takes the parent's pid, the field after the state: in "77 (node) S 76 ..." the search starts
  // at S, finds the blank after it and reads 76. The child's parent is the agent.
  const pid_t agent = std::stoi(stat.substr(stat.find(' ', stat.rfind(')') + 2) + 1));
  const auto before = std::chrono::steady_clock::now();
  a.host->stop_all_and_wait();
  // The stop lasts about the grace by design; it must not wait for the child, which would run
  // on. The bound leaves a loaded machine four graces for the kill and the reaping.
  EXPECT_LT(std::chrono::steady_clock::now() - before, kTestStopGrace * 5);
  // The agent has ended and been reaped by the time it returns; what it started in its group,
  // which ignores SIGTERM, has been sent SIGKILL and needs no grace.
  EXPECT_NE(kill(agent, 0), 0) << agent;
  EXPECT_TRUE(eventually(
      a.ui, [&] { return process_gone(child); }, std::chrono::milliseconds(500)));
  // The stop is final for this host: even a folder that never ran is refused from now on.
  EXPECT_EQ(a.start(q).error(), "closing");
  EXPECT_FALSE(a.running(q));
}

// The confinement as the program sets it up, with the test's folder as the home.
ConfinementTools confinement_in(const TempDir& home, fs::path bwrap = "/usr/bin/bwrap") {
  ConfinementTools tools;
  tools.bwrap = std::move(bwrap);
  tools.entry = AMBRISA_AGENT_ENTRY;
  tools.home = home.path();
  tools.uid = getuid();
  tools.own_state = {home / "data"};
  return tools;
}

// "pid command" of every process whose environment holds `entry`.
std::vector<std::string> processes_with(const std::string& entry) {
  std::vector<std::string> found;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string environ = read_text(dir.path() / "environ");
    // Entries of /proc that are no processes give no text here and are passed over.
    if (environ.empty()) continue;
    std::istringstream entries(environ);
    // The entries are separated by NUL characters. Comparing whole entries keeps a mark ending in
    // 12 from matching one ending in 123.
    for (std::string e; std::getline(entries, e, '\0');)
      if (e == entry) found.push_back(dir.path().filename().string());
  }
  return found;
}

TEST(ConfinedAgents, RunInsideTheFolderAndTheirWholeTreeEndsWithThem) {
  TempDir home;
  Agents a("leaker", confinement_in(home));
  // The test's own pid keeps runs going on at the same time from counting each other's processes.
  // Children inherit the variable, so it finds the whole tree, even a child in a session of its
  // own.
  const std::string mark = "CONFINED_TEST_MARK=" + std::to_string(getpid());
  a.agent_env["CONFINED_TEST_MARK"] = std::to_string(getpid());
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true) << a.start(p).error();
  // The count below makes sense only once the agent has started its child.
  ASSERT_TRUE(a.wait_for(p, "child"));
  const json started = a.messages(p).front();
  ASSERT_EQ(started["type"], "started");
  const json& writable = started["confinement"]["writable"];
  ASSERT_TRUE(writable.is_array());
  EXPECT_EQ(writable.front(), p);
  EXPECT_TRUE(started["confinement"]["x11_closed"].is_boolean());
  EXPECT_EQ(a.state(p)["folders"][0]["confined"], true);
  // bubblewrap, its init, the agent, and the child in a session of its own.
  EXPECT_GE(processes_with(mark).size(), 3u);

  a.call("computer_stop", {{"folder", p}});
  // Without confinement the "leaker" child survives, as in
  // TheEndOfTheProgramStopsEveryAgentAndDoesNotHang. Here no process with the mark may be left.
  EXPECT_TRUE(eventually(a.ui, [&] { return processes_with(mark).empty(); }, std::chrono::seconds(5)))
      << "left: " << ::testing::PrintToString(processes_with(mark));
}

TEST(ConfinedAgents, AStartThatCannotBeConfinedRunsNothingUntilTheLimitIsLifted) {
  TempDir home;
  write_text(home / "refusing-bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
  fs::permissions(home / "refusing-bwrap", fs::perms::owner_all);
  struct Case {
    fs::path bwrap;
    const char* says;
  };
  // No tool at all, one that fails with a message and one that fails silently. The refusal passes
  // on the tool's own words, and falls back on the exit code when there are none.
  const Case cases[] = {
      {"", "is not installed"},
      {home / "refusing-bwrap", "No permissions to create new namespace"},
      {"/bin/false", "bwrap ended with code 1"},
  };
  for (const Case& c : cases) {
    Agents a("echo", confinement_in(home, c.bwrap));
    const std::string p = a.folder("p");
    const Answer refused = a.start(p);
    ASSERT_FALSE(refused.ok()) << c.bwrap;
    // The fixed prefix marks the kind of refusal; the reason after it varies with the case.
    EXPECT_TRUE(refused.error().starts_with("no-confinement: ")) << refused.error();
    EXPECT_NE(refused.error().find(c.says), std::string::npos) << refused.error();
    EXPECT_FALSE(a.running(p));
    EXPECT_TRUE(a.messages(p).empty());

    EXPECT_EQ(a.call("computer_set_confined", {{"folder", p}, {"confined", false}}).value(), nullptr);
    EXPECT_EQ(a.state(p)["folders"][0]["confined"], false);
    // With the limit lifted for this folder the same unusable tool no longer matters, and the page
    // is told so by a null confinement.
    ASSERT_EQ(a.start(p).value(), true);
    ASSERT_TRUE(a.wait_for(p, "ready"));
    EXPECT_EQ(a.messages(p).front()["confinement"], nullptr);
  }
  Agents a("echo", confinement_in(home));
  // The setting can be changed only for a listed folder.
  EXPECT_EQ(a.call("computer_set_confined", {{"folder", "/elsewhere"}, {"confined", false}}).error(),
            "unknown folder");
}

}  // namespace
}  // namespace amb
