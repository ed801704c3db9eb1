// The agent host with real processes: the scripted stand-in agent of fixtures/agents and the demo
// agent, started through the commands as the workspace page starts them.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "app/bridge.h"
#include "computer/computer_host.h"
#include "computer_test_support.h"
#include "platform/posix/child_process.h"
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

bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  // A zombie waiting for a parent that never reaps it is gone as well.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

struct Answer {
  Outcome outcome = Rejection{"not answered"};
  bool ok() const { return std::holds_alternative<ordered_json>(outcome); }
  ordered_json value() const {
    return ok() ? std::get<ordered_json>(outcome) : ordered_json("rejected");
  }
  std::string error() const { return ok() ? "" : std::get<Rejection>(outcome).message; }
};

// The host behind its commands on a headless shell. The runtime runs tasks in place; the UI
// thread is a queue that the test runs.
struct Agents {
  HeadlessShell shell;
  test::UiQueue ui;
  TempDir dir;
  Dispatcher dispatcher;
  std::map<std::string, std::string> agent_env;  // on top of this process's environment
  fs::path script = kScriptedAgent;
  std::optional<std::string> search_path;  // PATH for the node search, when not this process's
  std::unique_ptr<ComputerHost> host;

  explicit Agents(std::string mode = "echo") {
    agent_env["SCRIPTED_AGENT"] = std::move(mode);
    LaunchSettings launch;
    launch.agent_script = [this] { return std::optional<fs::path>(script); };
    launch.env = [this](std::string_view name) {
      if (name == "PATH" && search_path) return search_path;
      return process_environment()(name);
    };
    launch.base_environment = [this] {
      std::vector<std::string> env = current_environment();
      for (const auto& [name, value] : agent_env) env.push_back(name + "=" + value);
      return env;
    };
    launch.probe_limit = std::chrono::seconds(2);
    host = std::make_unique<ComputerHost>(
        ComputerContext{shell, [](std::function<void()> task) { task(); },
                        [this](std::function<void()> task) { ui.post(std::move(task)); },
                        dir / "folders.json", std::move(launch), std::chrono::milliseconds(1500)});
    host->register_commands(dispatcher);
    shell.create_window({.label = "computer", .url = kComputerPage});
  }
  ~Agents() { host.reset(); }

  Answer call(const std::string& command, json args, const std::string& label = "computer",
              const std::string& page = kComputerPage) {
    Answer answer;
    BridgeCall call{command, std::move(args), Caller{label, page}, nullptr};
    call.reply = std::make_shared<Reply>([&answer](Outcome o) { answer.outcome = std::move(o); });
    EXPECT_TRUE(dispatcher.dispatch(call)) << command;
    call.reply.reset();
    return answer;
  }
  std::string folder(const std::string& name) {
    fs::create_directories(dir / name);
    return host->folders().add(dir / name, UiLanguage::english).value();
  }
  Answer start(const std::string& folder, bool restart = false) {
    return call("computer_start", {{"folder", folder}, {"restart", restart}});
  }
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
    std::optional<json> found;
    eventually(
        ui,
        [&] {
          for (const json& m : messages(folder))
            if (m.value("type", "") == type) return (found = m).has_value();
          return false;
        },
        limit);
    return found;
  }
  ordered_json state(const std::optional<std::string>& folder) {
    return call("computer_state", {{"folder", folder ? json(*folder) : json(nullptr)}}).value();
  }
  bool running(const std::string& folder) {
    const ordered_json all = state(std::nullopt);
    for (const auto& f : all["folders"])
      if (f["path"] == folder) return f["running"].get<bool>();
    return false;
  }
};

TEST(Agents, StartRelaysStartedFirstAndAnswersFalseWhileRunning) {
  Agents a;
  const std::string p = a.folder("p");
  EXPECT_EQ(a.start(p).value(), true);
  const std::optional<json> ready = a.wait_for(p, "ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(a.types(p).front(), "started");
  EXPECT_EQ(a.messages(p).front(), json({{"type", "started"}, {"folder", p}}));
  EXPECT_EQ((*ready)["cwd"], p);
  EXPECT_EQ((*ready)["env"], "1");

  EXPECT_EQ(a.start(p).value(), false);
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "prompt"}, {"text", "hi"}}}})
                .value(),
            nullptr);
  const std::optional<json> echo = a.wait_for(p, "echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["line"], R"({"text":"hi","type":"prompt"})");
  EXPECT_EQ(a.types(p), (Types{"started", "ready", "echo"})) << "one process only";

  const ordered_json state = a.state(p);
  EXPECT_EQ(state["platform"], "linux");
  EXPECT_EQ(state["german"], false);
  EXPECT_EQ(state["folders"],
            ordered_json::parse(R"([{"path":)" + json(p).dump() +
                                R"(,"running":true,"busy":false,"waiting":false}])"));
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
  const pid_t old_pid = a.wait_for(p, "ready").value()["pid"];
  EXPECT_EQ(a.start(p, true).value(), true);
  ASSERT_TRUE(eventually(a.ui, [&] { return a.types(p).size() == 4; }));
  const pid_t new_pid = a.messages(p).back()["pid"];
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(eventually(a.ui, [&] { return process_gone(old_pid); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a.ui.run_pending();
  // The old one said "dying" on its way out, and its output ended: neither reached the page.
  EXPECT_EQ(a.types(p), (Types{"started", "ready", "started", "ready"}));
  const ordered_json log = a.state(p)["log"];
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
  EXPECT_EQ(a.types(p), (Types{"started", "ready"}));
  EXPECT_FALSE(a.running(p));
  EXPECT_EQ(a.state(p)["log"], ordered_json::array());
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}).error(),
            "not running");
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
  a.shell.language = "de_DE";
  EXPECT_EQ(a.start(folders[6]).error(), "Höchstens 6 Ordner gleichzeitig. Beende einen anderen.");
  EXPECT_EQ(a.start(folders[2], true).value(), true);
  a.call("computer_stop", {{"folder", folders[0]}});
  EXPECT_EQ(a.start(folders[6]).value(), true);
}

TEST(Agents, RefusalsLeaveNoTrace) {
  Agents a;
  const std::string p = a.folder("p");
  const std::string gone = a.folder("gone");
  fs::remove(gone);
  EXPECT_EQ(a.start("/never/added").error(), "unknown folder");
  EXPECT_EQ(a.start(gone).error(), "This folder no longer exists.");
  a.shell.language = "de";
  EXPECT_EQ(a.start(gone).error(), "Den Ordner gibt es nicht mehr.");

  a.script = a.dir / "missing.js";
  EXPECT_EQ(a.start(p).error(), "cli missing");
  a.script = a.dir.path();
  EXPECT_EQ(a.start(p).error(), "cli missing");
  a.script = kScriptedAgent;

  // A node that is too old, or one that hangs, found first on PATH.
  fs::create_directories(a.dir / "bin");
  const fs::path fake = a.dir / "bin" / "node";
  a.search_path = (a.dir / "bin").string() + ":" + std::getenv("PATH");
  for (const std::string& body : {"echo v18.19.0", "exec sleep 600", "echo", "exit 1"}) {
    write_text(fake, "#!/bin/sh\n" + body + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    EXPECT_EQ(a.start(p).error(), "node-old") << body;
  }
  write_text(fake, "#!/bin/sh\n[ \"$1\" = --version ] && exec echo v20.0.0\nexec sleep 600\n");
  EXPECT_EQ(a.start(p).value(), true) << "a node of version 20 is new enough";
  a.call("computer_stop", {{"folder", p}});
  a.ui.run_pending();
  EXPECT_EQ(a.types(p), (Types{"started"}));
  EXPECT_EQ(a.types(gone), Types{});
}

TEST(FolderCommands, AddRemoveAndRevealThroughTheDialogAndTheFileManager) {
  Agents a;
  fs::create_directories(a.dir / "real");
  fs::create_directory_symlink(a.dir / "real", a.dir / "link");
  const std::string real = fs::canonical(a.dir / "real").string();
  using Choice = Shell::FolderChoice;
  a.shell.folder_answers.push_back(Choice::ok((a.dir / "link").string()));
  a.shell.folder_answers.push_back(Choice::ok(std::nullopt));
  a.shell.folder_answers.push_back(
      Choice::fail("the chosen folder is not on this computer's disks"));
  a.shell.folder_answers.push_back(Choice::ok("/"));
  EXPECT_EQ(a.call("computer_add_folder", json::object()).value(), real);
  const std::string written = read_text(a.dir / "folders.json");
  EXPECT_EQ(a.call("computer_add_folder", json::object()).value(), nullptr);
  EXPECT_EQ(a.call("computer_add_folder", json::object()).error(),
            "the chosen folder is not on this computer's disks");
  EXPECT_EQ(a.call("computer_add_folder", json::object()).error(),
            "A whole drive is too much. Please pick a project folder.");
  EXPECT_EQ(read_text(a.dir / "folders.json"), written) << "cancel and refusals leave the file";
  EXPECT_EQ(a.shell.folder_dialogs, std::vector<std::string>(4, "computer"));

  EXPECT_EQ(a.call("computer_reveal", {{"folder", "/not/listed"}}).value(), nullptr);
  EXPECT_EQ(a.call("computer_reveal", {{"folder", real}}).value(), nullptr);
  EXPECT_EQ(a.shell.revealed, std::vector<std::string>{real});

  ASSERT_EQ(a.start(real).value(), true);
  const pid_t pid = a.wait_for(real, "ready").value()["pid"];
  EXPECT_EQ(a.call("computer_remove_folder", {{"folder", real}}).value(), nullptr);
  EXPECT_EQ(a.host->folders().read(), std::vector<std::string>{});
  EXPECT_TRUE(eventually(a.ui, [&] { return process_gone(pid); }));
  EXPECT_EQ(a.state(real)["log"], ordered_json::array());
  EXPECT_EQ(a.start(real).error(), "unknown folder");
}

TEST(Agents, CallersOtherThanTheComputerPageAreTurnedAway) {
  Agents a;
  const std::string p = a.folder("p");
  for (const auto& [label, page] : std::vector<std::pair<std::string, std::string>>{
           {"main", kComputerPage}, {"computer", "https://svc.example/computer.html"}}) {
    EXPECT_EQ(a.call("computer_start", {{"folder", p}, {"restart", false}}, label, page).error(),
              "not allowed");
    EXPECT_EQ(
        a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}, label, page).error(),
        "not allowed");
    EXPECT_EQ(a.call("computer_add_folder", json::object(), label, page).error(), "not allowed");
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
  ASSERT_TRUE(eventually(a.ui, [&] { return a.types(p).size() == 20001; }));
  const std::vector<json> messages = a.messages(p);
  for (int n = 0; n < 20000; ++n) ASSERT_EQ(messages[n + 1]["n"], n);
  const ordered_json log = a.state(p)["log"];
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log.front()["n"], 17000);
  EXPECT_LT(a.shell.scripts.size(), 20001u) << "waiting messages share evaluations";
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
  EXPECT_EQ(a.types(p), (Types{"started", "a", "b", "exit"}));
  EXPECT_TRUE(a.running(p)) << "its output ended, but the process lives";
  EXPECT_EQ(a.call("computer_send", {{"folder", p}, {"msg", {{"type", "noop"}}}}).error(),
            "not running");
}

TEST(Agents, NothingTheAgentStartedOutlivesAStop) {
  Agents a("stubborn");
  const std::string p = a.folder("p");
  ASSERT_EQ(a.start(p).value(), true);
  const pid_t child = a.wait_for(p, "child").value()["pid"];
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
  a.call("computer_send",
         {{"folder", p}, {"msg", {{"type", "shell"}, {"command", "echo hello-$((6*7))"}}}});
  const std::optional<json> end = a.wait_for(p, "shell.end");
  ASSERT_TRUE(end);
  std::string output;
  for (const json& m : a.messages(p))
    if (m.value("type", "") == "shell.output") output += m.value("text", "");
  EXPECT_NE(output.find("hello-42"), std::string::npos) << output;
  const ordered_json state = a.state(p);
  EXPECT_EQ(state["folders"][0]["busy"], false);
  EXPECT_EQ(state["folders"][0]["running"], true);
}

}  // namespace
}  // namespace amb
