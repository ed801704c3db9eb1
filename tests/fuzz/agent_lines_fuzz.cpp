// Anything an agent writes to its standard output, read the way its output reader reads it (the
// same framer, in reads of a size the input picks) with the real relay behind it: the record's
// flags and log, the page hook script, the notification texts, and at the end the exit message
// with the same bytes as its standard error; every message then goes out of a full log as its
// oldest entry. Lines are capped at 1 KiB here so that the fuzzer's inputs reach the cap as well.
//
// Input: the first byte picks the read size (1 to 256 bytes), the rest is the output.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "computer/agent_readers.h"
#include "computer/relay.h"
#include "platform/headless/headless_shell.h"

namespace {

using nlohmann::json;

constexpr std::size_t kLineCap = 1024;
constexpr const char* kFolder = "/home/user/project";

// A long session: one record whose log is full, a Computer window that is not watched (so
// every question and finished turn makes a notification), and a UI thread that runs each task at
// once.
struct Session {
  amb::HeadlessShell shell;
  amb::ProcessReaper reaper{std::chrono::milliseconds(100)};
  amb::AgentTable table{reaper};
  amb::Relay relay{shell, table, [](std::function<void()> task) { task(); }};
  std::uint64_t generation = 0;

  Session() {
    shell.language = "de_DE";
    shell.create_window({.label = "computer", .url = "app://localhost/computer.html"});
    // The record needs a process: one that waits on its input, which ends with the fuzzer.
    amb::SpawnSpec spec;
    spec.program = "/bin/cat";
    spec.input = amb::Stdio::pipe;
    amb::Result<amb::ChildProcess> child = amb::ChildProcess::spawn(spec);
    if (!child) std::abort();
    amb::UniqueFd input = std::move(child.value().input());
    generation = table.register_launch(kFolder, std::move(child.value()), std::move(input));
    fill(amb::kMaxLogMessages);
  }
  void fill(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      relay.relay(kFolder, generation, json{{"type", "notice"}, {"text", "filler"}});
  }
  // The log's newest `count` entries moved to its front, where the next messages push them out.
  void make_oldest(std::size_t count) {
    table.update_if_current(kFolder, generation, [&](amb::AgentRecord& record) {
      if (record.log.size() > amb::kMaxLogMessages) std::abort();
      count = std::min(count, record.log.size());
      std::rotate(record.log.begin(), record.log.end() - static_cast<std::ptrdiff_t>(count),
                  record.log.end());
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Session* session = new Session;  // lives as long as the fuzzer
  if (size == 0) return 0;
  const std::size_t read_size = std::size_t{data[0]} + 1;
  std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::size_t relayed = 0;
  amb::LineFramer framer = amb::output_framer(
      [&](json message) {
        session->relay.relay(kFolder, session->generation, std::move(message));
        ++relayed;
      },
      kLineCap);
  const std::string_view all = output;
  while (!output.empty()) {
    const std::string_view piece = output.substr(0, read_size);
    output.remove_prefix(piece.size());
    if (framer.feed(piece) == amb::LineFramer::Verdict::stop) break;
  }
  if (output.empty()) framer.finish();

  amb::ErrorTail tail;
  tail.append(all);
  tail.close();
  session->relay.relay(kFolder, session->generation,
                       amb::exit_message(std::nullopt, tail.exit_text()));
  ++relayed;

  // Every message of this input also leaves a full log as its oldest entry, as in a long
  // session, so that a message the trim cannot handle shows with the input that wrote it.
  session->make_oldest(relayed);
  session->fill(relayed);
  session->shell.scripts.clear();
  session->shell.notifications.clear();
  return 0;
}
