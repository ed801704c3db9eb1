// How fast agent output reaches the workspace page: lines as an agent writes them, framed, parsed,
// checked against the agent table (flags, log) and handed to the shell on the UI thread in
// batches, as data for the page's hook (a headless shell here, so the page's own work is not in the figure).
//
//   relay small/memory      small messages (a terminal command's output line, ~90 bytes) fed
//                           from memory in 8192-byte reads: the relay's own cost
//   relay delta20k/memory   streaming "delta" messages of 20 kB (not logged, as the relay does)
//   relay small/pipe        the small messages written by another thread into a pipe and read
//                           by the output reader as from an agent: with the system calls
//   relay delta20k/pipe     the same for the deltas
//
// items_per_second is messages per second; batches and msgs_per_batch count what the page gets
// (Shell::call_then) and MiB_to_page its size. The UI thread's queue is run after every 1000
// messages, as a busy loop would take its turns.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "computer/agent_readers.h"
#include "computer/agent_table.h"
#include "computer/line_reader.h"
#include "computer/relay.h"
#include "platform/headless/headless_shell.h"
#include "platform/child_process.h"

namespace {

using nlohmann::json;
constexpr int kBatch = 1000;

std::string small_line(int n) {
  return json({{"type", "shell.output"},
               {"id", "sh-1"},
               {"text", "compiling module " + std::to_string(n) + " of 4000 ...\n"},
               {"quiet", true}})
             .dump() +
         "\n";
}

std::string delta_line(int n) {
  std::string text(20 * 1024, 'w');
  for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  text.replace(0, std::to_string(n).size(), std::to_string(n));
  return json({{"type", "delta"}, {"text", text}, {"quiet", true}}).dump() + "\n";
}

// A relay over a table with one record, held by a harmless process (cat reading its input).
struct Host {
  amb::HeadlessShell shell;
  std::vector<std::function<void()>> ui;
  amb::ProcessReaper reaper;
  amb::AgentTable table{reaper};
  amb::Relay relay{shell, table,
                   [this](std::function<void()> task) { ui.push_back(std::move(task)); }};
  std::uint64_t generation = 0;
  std::size_t batches = 0, batch_bytes = 0;

  Host() {
    shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
    amb::SpawnSpec spec;
    spec.program = "/bin/cat";
    spec.input = amb::Stdio::pipe;
    auto child = amb::ChildProcess::spawn(spec);
    amb::UniqueFd input = std::move(child.value().input());
    generation =
        table.register_launch("/home/user/project", std::move(child.value()), std::move(input));
  }
  ~Host() { table.stop_all(); }

  void run_ui() {
    std::vector<std::function<void()>> tasks;
    tasks.swap(ui);
    for (auto& task : tasks) task();
    for (const amb::HeadlessShell::Call& call : shell.calls) {
      ++batches;
      batch_bytes += call.text.size();
    }
    shell.calls.clear();
  }

  amb::LineFramer framer(int& seen) {
    return amb::LineFramer([this, &seen](std::string_view line) {
      json message;
      if (amb::read_line(line, message) == amb::LineKind::message)
        relay.relay("/home/user/project", generation, std::move(message));
      if (++seen % kBatch == 0) run_ui();
      return amb::LineFramer::Verdict::more;
    });
  }
};

void report(benchmark::State& state, const Host& host, std::int64_t messages) {
  state.SetItemsProcessed(messages);
  state.counters["batches"] = static_cast<double>(host.batches);
  state.counters["msgs_per_batch"] =
      host.batches ? static_cast<double>(messages) / static_cast<double>(host.batches) : 0;
  state.counters["MiB_to_page"] = static_cast<double>(host.batch_bytes) / 1048576.0;
}

std::string stream_of(std::string (*make)(int)) {
  std::string stream;
  for (int n = 0; n < kBatch * 4; ++n) stream += make(n);
  return stream;
}

void relay_from_memory(benchmark::State& state, std::string (*make)(int)) {
  Host host;
  const std::string stream = stream_of(make);
  int seen = 0;
  amb::LineFramer framer = host.framer(seen);
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 8192)
      framer.feed(std::string_view(stream).substr(at, 8192));
  }
  host.run_ui();
  report(state, host, seen);
}

void relay_through_pipe(benchmark::State& state, std::string (*make)(int)) {
  Host host;
  const std::string stream = stream_of(make);
  int seen = 0;
  amb::LineFramer framer = host.framer(seen);
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("pipe");
    std::thread writer([&] {
      amb::write_all(fds[1], stream);
      close(fds[1]);
    });
    amb::read_lines(fds[0], framer);
    writer.join();
    close(fds[0]);
  }
  host.run_ui();
  report(state, host, seen);
}

BENCHMARK_CAPTURE(relay_from_memory, small / memory, small_line)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relay_from_memory, delta20k / memory, delta_line)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relay_through_pipe, small / pipe, small_line)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(relay_through_pipe, delta20k / pipe, delta_line)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
