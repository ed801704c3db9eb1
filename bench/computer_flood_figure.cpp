// The agent host's side of a flood, without the windows: the flood agent (bench/flood-agent.cjs)
// streams BYTES of deltas through the real readers and relay while the UI thread takes no turn at
// all (its queue is run only once the turn has ended), then the UI takes its turn. Printed: the
// process's largest resident set during the flood, the batches of messages the page then gets
// and their size, and whether the last one carries the final reply. bench/computer-flood.sh measures the whole
// program with its window; this isolates what waits for the UI thread.
//
//   computer_flood_figure NODE AGENT_SCRIPT [BYTES]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "computer/agent_readers.h"
#include "computer/relay.h"
#include "platform/headless/headless_shell.h"
#include "platform/child_process.h"

namespace {

using nlohmann::json;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word)
    if (word == key) {
      long value = 0;
      in >> value;
      return value;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: computer_flood_figure NODE AGENT_SCRIPT [BYTES]\n");
    return 2;
  }
  const std::string bytes = argc > 3 ? argv[3] : "1000000000";
  const std::string folder = "/home/user/project";
  amb::HeadlessShell shell;
  shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
  std::mutex ui_mutex;
  std::vector<std::function<void()>> ui;  // the UI thread's queue, held until the turn ends
  amb::ProcessReaper reaper;
  amb::AgentTable table{reaper};
  amb::Relay relay{shell, table, [&](std::function<void()> task) {
                     std::lock_guard lock(ui_mutex);
                     ui.push_back(std::move(task));
                   }};
  amb::AgentReaders readers{table, [&](const std::string& f, std::uint64_t g, json m) {
                              relay.relay(f, g, std::move(m));
                            }};

  ::setenv("AMBRISA_FLOOD_BYTES", bytes.c_str(), 1);
  amb::SpawnSpec spec;
  spec.program = argv[1];
  spec.args = {argv[2]};
  spec.input = spec.output = spec.error = amb::Stdio::pipe;
  auto child = amb::ChildProcess::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start the agent: %s\n", child.error().c_str());
    return 1;
  }
  amb::UniqueFd input = std::move(child.value().input());
  amb::UniqueFd output = std::move(child.value().output());
  amb::UniqueFd error = std::move(child.value().error());
  const int input_fd = input.get();
  const std::uint64_t generation = table.register_launch(folder, std::move(child.value()), std::move(input));
  readers.start(folder, generation, std::move(output), std::move(error));

  const std::string mark = "END-OF-REPLY-FIGURE";
  amb::write_all(input_fd, R"({"type":"prompt","text":"flood )" + mark + "\"}\n{\"type\":\"noop\"}\n");
  const long before = status_kib("VmRSS:");
  long peak = before;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    peak = std::max(peak, status_kib("VmRSS:"));
    const auto view = table.view({folder}, folder);
    if (!view.log.empty() && view.log.back().value("type", json()) == "turn.completed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak = std::max(peak, status_kib("VmRSS:"));
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(ui_mutex);
    tasks.swap(ui);
  }
  for (auto& task : tasks) task();
  // What the page gets: batches of messages handed over as data (Shell::call_then).
  std::size_t batch_bytes = 0;
  bool final_shown = false;
  for (const amb::HeadlessShell::Call& call : shell.calls) {
    batch_bytes += call.text.size();
    final_shown = call.text.find(R"("type":"message")") != std::string::npos &&
                  call.text.find(mark) != std::string::npos;
  }
  std::printf("flood        %s bytes of deltas in %.1f s with the UI thread held\n", bytes.c_str(),
              seconds);
  std::printf("rss          before %.1f MiB, peak %.1f MiB, high-water mark %.1f MiB\n",
              before / 1024.0, peak / 1024.0, status_kib("VmHWM:") / 1024.0);
  std::printf("page         %zu batches, %.2f MiB, final reply %s\n", shell.calls.size(),
              batch_bytes / 1048576.0, final_shown ? "in the last one" : "MISSING");
  table.stop_all();
  reaper.drain();
  return final_shown ? 0 : 1;
}
