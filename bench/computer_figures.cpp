// Two figures of the workspace agent host that a benchmark loop does not suit:
//
//   log memory    resident memory that a full log of 3000 messages takes, for small messages
//                 (~90 bytes: a terminal command's output line) and for 2 kB replies
//   start→ready   wall time from computer_start (node search, version probe, start) to the demo
//                 agent's "ready" reaching the relay: with the agent already signed in, and
//                 with the sign-in ("auth.needed", then "login" sent, then "ready")
//   confinement   the same signed-in start, confined to its folder (bubblewrap and the Landlock
//                 entry) and unconfined, alternating in one run, and the difference of medians
//
//   computer_figures AGENT_SCRIPT [RUNS]
//
// AGENT_SCRIPT is the bundled demo agent (bench/computer.sh builds it). Node comes from PATH.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "computer/computer_host.h"
#include "computer/wire.h"
#include "platform/headless/headless_shell.h"
#include "platform/child_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

long resident_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Rss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

void log_memory(const char* what, const json& message) {
  amb::HeadlessShell shell;
  std::vector<std::function<void()>> ui;
  amb::ProcessReaper reaper;
  amb::AgentTable table(reaper);
  amb::Relay relay(shell, table,
                   [&ui](std::function<void()> task) { ui.push_back(std::move(task)); });
  amb::SpawnSpec spec;
  spec.program = "/bin/cat";
  spec.input = amb::Stdio::pipe;
  auto child = amb::ChildProcess::spawn(spec);
  amb::UniqueFd input = std::move(child.value().input());
  const auto generation = table.register_launch("/p", std::move(child.value()), std::move(input));
  malloc_trim(0);
  const long before = resident_kib();
  for (int i = 0; i < 3000; ++i) {
    json copy = message;
    copy["n"] = i;
    relay.relay("/p", generation, std::move(copy));
  }
  for (auto& task : ui) task();  // the page's scripts go (no window here: nowhere)
  ui.clear();
  malloc_trim(0);
  const long after = resident_kib();
  const std::size_t bytes = message.dump().size();
  std::printf(
      "log memory  %-28s %6.1f MiB resident for 3000 messages (%zu bytes each as JSON, %.1f MiB as "
      "text)\n",
      what, (after - before) / 1024.0, bytes, 3000.0 * bytes / (1 << 20));
  table.stop_all();
}

struct Run {
  double answered_ms, ready_ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.95))];
}

bool logged(amb::AgentTable& table, const std::string& folder, const std::string& type) {
  for (const json& m : table.view({folder}, folder).log)
    if (m.value("type", "") == type) return true;
  return false;
}

void wait_logged(amb::AgentTable& table, const std::string& folder, const std::string& type) {
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (!logged(table, folder, type)) {
    if (Clock::now() > limit) {
      std::fprintf(stderr, "no \"%s\" within 30 s; the log:\n", type.c_str());
      for (const json& m : table.view({folder}, folder).log)
        std::fprintf(stderr, "  %s\n", m.dump().c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void start_to_ready(const fs::path& agent, int runs, bool signed_in) {
  const fs::path dir = fs::temp_directory_path() / ("amb-figures-" + std::to_string(getpid()));
  fs::create_directories(dir / "project");
  amb::HeadlessShell shell;
  amb::LaunchSettings launch;
  launch.agent_script = [agent] { return std::optional<fs::path>(agent); };
  launch.env = amb::process_environment();
  launch.base_environment = [signed_in] {
    auto env = amb::current_environment();
    env.push_back(std::string("AMBRISA_DEMO_SIGNED_IN=") + (signed_in ? "1" : "0"));
    return env;
  };
  amb::ComputerHost host({shell, [](std::function<void()> task) { task(); },
                          [](std::function<void()>) {}, dir / "folders.json", launch});
  const std::string folder = host.folders().add(dir / "project", amb::UiLanguage::english).value();
  std::vector<double> answered, ready;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto started = host.launcher().start(folder, true, amb::UiLanguage::english);
    if (!started) {
      std::fprintf(stderr, "computer_start: %s\n", started.error().c_str());
      std::exit(1);
    }
    const auto up = Clock::now();
    if (!signed_in) {
      wait_logged(host.table(), folder, "auth.needed");
      amb::send_line(host.table(), folder,
                     amb::encode_outgoing({{"type", "login"}, {"key", "k"}}).value());
    }
    wait_logged(host.table(), folder, "ready");
    const auto done = Clock::now();
    answered.push_back(std::chrono::duration<double, std::milli>(up - start).count());
    ready.push_back(std::chrono::duration<double, std::milli>(done - start).count());
  }
  std::printf(
      "start→ready %-28s answered median %6.1f ms p95 %6.1f ms; ready median %6.1f ms p95 %6.1f ms "
      "(%d runs)\n",
      signed_in ? "(signed in already)" : "(with the sign-in)", median(answered), p95(answered),
      median(ready), p95(ready), runs);
  host.table().stop_all();
  fs::remove_all(dir);
}

// The confined start against the unconfined one, alternating so that both meet the same load.
void confinement_cost(const fs::path& agent, int runs) {
  const fs::path dir = fs::temp_directory_path() / ("amb-confined-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "project");
  amb::HeadlessShell shell;
  amb::LaunchSettings launch;
  launch.agent_script = [agent] { return std::optional<fs::path>(agent); };
  launch.env = amb::process_environment();
  launch.base_environment = [] {
    auto env = amb::current_environment();
    env.push_back("AMBRISA_DEMO_SIGNED_IN=1");
    return env;
  };
  amb::ConfinementTools tools;
  tools.bwrap = amb::find_bwrap(launch.env);
  tools.entry = AMBRISA_AGENT_ENTRY;
  tools.home = dir / "home";
  tools.uid = getuid();
  tools.own_state = {dir / "home/.local/share/com.ambrisa.desktop"};
  launch.confinement = tools;
  amb::ComputerHost host({shell, [](std::function<void()> task) { task(); },
                          [](std::function<void()>) {}, dir / "folders.json", launch});
  const std::string folder = host.folders().add(dir / "project", amb::UiLanguage::english).value();
  std::vector<double> times[2];  // unconfined, confined
  for (int i = 0; i < 2 * runs; ++i) {
    const bool confined = i % 2 == 1;
    host.confinement().set_confined(folder, confined);
    const auto start = Clock::now();
    auto started = host.launcher().start(folder, true, amb::UiLanguage::english);
    if (!started) {
      std::fprintf(stderr, "computer_start: %s\n", started.error().c_str());
      std::exit(1);
    }
    wait_logged(host.table(), folder, "ready");
    times[confined].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf(
      "confinement start→ready unconfined median %6.1f ms, confined median %6.1f ms: %+.1f ms "
      "(p95 %.1f / %.1f ms, %d runs each)\n",
      median(times[0]), median(times[1]), median(times[1]) - median(times[0]), p95(times[0]),
      p95(times[1]), runs);
  host.table().stop_all();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: computer_figures AGENT_SCRIPT [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  log_memory("(small messages)", {{"type", "shell.output"},
                                  {"id", "sh-1"},
                                  {"text", "compiling module 17 of 4000 ...\n"},
                                  {"quiet", true}});
  log_memory("(2 kB replies)", {{"type", "message"}, {"text", std::string(2048, 'r')}});
  const fs::path agent = fs::absolute(argv[1]);
  start_to_ready(agent, runs, true);
  start_to_ready(agent, runs, false);
  confinement_cost(agent, runs);
}
