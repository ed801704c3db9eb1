// The reader threads of an agent with real processes (small shell scripts in place of node) and
// the real relay behind them: what they make of hostile output, of a relay that fails, and of
// standard error that is still unread when the output ends.
#include "computer/agent_readers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "computer/error_tail.h"
#include "computer/relay.h"
#include "computer_test_support.h"

namespace amb {
namespace {

using nlohmann::json;
using test::eventually;
using Clock = std::chrono::steady_clock;

constexpr const char* kFolder = "/work/p";

struct Readers {
  HeadlessShell shell;
  test::UiQueue ui;
  ProcessReaper reaper{std::chrono::milliseconds(500)};
  AgentTable table{reaper};
  Relay relay{shell, table, [this](std::function<void()> task) { ui.post(std::move(task)); }};
  // Runs before each message reaches the relay; a test makes it throw.
  std::function<void(const json&)> before_relay = [](const json&) {};
  AgentReaders readers{table,
                       [this](const std::string& folder, std::uint64_t generation, json message) {
                         before_relay(message);
                         relay.relay(folder, generation, std::move(message));
                       }};

  Readers() { shell.create_window({.label = "computer", .url = "app://localhost/computer.html"}); }
  ~Readers() {
    table.stop_all();
    readers.cancel_and_join();
  }

  // Starts `/bin/sh -c script` as an agent of kFolder, both readers on its pipes.
  void launch(const std::string& script) {
    SpawnSpec spec{.program = "/bin/sh", .args = {"-c", script}};
    spec.input = spec.output = spec.error = Stdio::pipe;
    Result<ChildProcess> child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    UniqueFd input = std::move(child.value().input());
    UniqueFd output = std::move(child.value().output());
    UniqueFd error = std::move(child.value().error());
    const std::uint64_t generation =
        table.register_launch(kFolder, std::move(child.value()), std::move(input));
    readers.start(kFolder, generation, std::move(output), std::move(error));
  }
  std::vector<json> messages() {
    std::vector<json> out;
    for (const test::HookCall& call : test::hook_calls(shell)) out.push_back(call.message);
    return out;
  }
  std::optional<json> wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<json> exit;
    eventually(
        ui,
        [&] {
          for (const json& m : messages())
            if (m.is_object() && m.contains("type") && m["type"] == "exit") exit = m;
          return exit.has_value();
        },
        limit);
    return exit;
  }
};

TEST(AgentReaders, ARelayThatFailsEndsTheAgentAndItsExitIsStillReported) {
  Readers r;
  r.before_relay = [](const json& message) {
    if (message.contains("boom")) throw std::runtime_error("cannot take this one");
  };
  testing::internal::CaptureStderr();
  // Echoes nothing after the failing line: it waits for its input, which the reader closes.
  r.launch(R"(echo '{"type":"a"}'; echo '{"boom":1}'; echo '{"type":"b"}'; cat >/dev/null)");
  const std::optional<json> exit = r.wait_for_exit();
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exit) << "the exit message is relayed";
  std::vector<std::string> types;
  for (const json& m : r.messages()) types.push_back(m.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"a", "exit"}));
  EXPECT_EQ(errors,
            "ambrisa: the output reader of the agent in /work/p failed: cannot take this one\n");
  // Its input closed, the agent ends as one whose output ended.
  EXPECT_TRUE(eventually(
      r.ui, [&] { return !r.table.is_running(kFolder); }, std::chrono::seconds(5)));
}

TEST(AgentReaders, AnExitMessageThatFailsLeavesOneDiagnosticLine) {
  Readers r;
  r.before_relay = [](const json& message) {
    if (message.value("type", "") == "exit") throw std::runtime_error("no exit\nfor you");
  };
  testing::internal::CaptureStderr();
  r.launch(R"(echo '{"type":"a"}')");
  ASSERT_TRUE(eventually(r.ui, [&] { return !r.messages().empty(); }));
  r.readers.cancel_and_join();  // the reader has ended: it ran into the failure, not around it
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ambrisa: the exit message of the agent in /work/p failed: no exit for you\n");
  EXPECT_EQ(r.messages().size(), 1u);
}

TEST(AgentReaders, ALineNestedDeeperThan512LevelsIsSkippedAndTheNextArrives) {
  Readers r;
  testing::internal::CaptureStderr();
  // Far below the line cap, and deep enough to overflow any stack once written back out.
  r.launch(R"(printf '{"type":"deep","a":'; head -c 300000 /dev/zero | tr '\0' '[';)"
           R"( head -c 300000 /dev/zero | tr '\0' ']'; printf '}\n{"type":"after"}\n')");
  ASSERT_TRUE(r.wait_for_exit());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ambrisa: skipped an agent output line nested deeper than 512 levels\n");
  std::vector<std::string> types;
  for (const json& m : r.messages()) types.push_back(m.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"after", "exit"}));
}

TEST(AgentReaders, TheExitMessageCarriesTheWholeEndOfStandardError) {
  // Written last, as a crashing agent writes its stack trace; several reads' worth of it.
  const std::string expected = std::string(1496, 'e') + "END\n";
  for (int run = 0; run < 50; ++run) {
    Readers r;
    r.launch(R"(head -c 9000 /dev/zero | tr '\0' e >&2; echo END >&2)");
    const std::optional<json> exit = r.wait_for_exit();
    ASSERT_TRUE(exit) << "run " << run;
    ASSERT_EQ((*exit)["stderr"], expected) << "run " << run;
  }
}

TEST(AgentReaders, TheExitMessageWaitsForTheErrorReaderOnlySoLong) {
  {
    // Output closed first, the last words a fifth of the end wait later: still in the message.
    Readers r;
    const double delay_s = std::chrono::duration<double>(kErrorEndWait).count() / 5;
    r.launch("exec >&-; sleep " + std::to_string(delay_s) + "; echo 'last words' >&2");
    const std::optional<json> exit = r.wait_for_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["stderr"], "last words\n");
  }
  {
    // Something the agent left behind holds standard error open: the message does not wait
    // for it beyond the bound.
    Readers r;
    const Clock::time_point start = Clock::now();
    r.launch(R"(echo early >&2; sleep 30 >/dev/null </dev/null & exec >&-; sleep 0.1)");
    const std::optional<json> exit = r.wait_for_exit();
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["stderr"], "early\n");
    // Waiting for the holder would take its 30 s; the end wait is half a second. Half the
    // holder's time tells the two apart on any machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  }
}

}  // namespace
}  // namespace amb
