// The two reader threads of an agent process: standard error into the error tail, standard
// output line by line into the relay, and at its end the exit message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "computer/agent_table.h"
#include "computer/error_tail.h"
#include "computer/line_reader.h"
#include "platform/child_process.h"

namespace amb {

using RelayFn = std::function<void(const std::string& folder, std::uint64_t generation,
                                   nlohmann::json message)>;

// Deeper lines are no messages: the JSON library parses any depth without recursion, but
// writing, copying and comparing a value recurse, and a line of a few hundred thousand brackets
// would overflow the reader's stack. The protocol's messages nest a handful of levels.
inline constexpr std::size_t kMaxLineDepth = 512;

// What one output line means: a message to relay (a JSON object), nothing (skipped), a line
// nested deeper than kMaxLineDepth (skipped, worth a diagnostic), or the end of the reading
// (the line is not UTF-8).
enum class LineKind { message, skip, too_deep, stop };
LineKind read_line(std::string_view line, nlohmann::json& message);

// The framing of an agent's output: each line that holds a message goes to `on_message`; lines
// that are none are skipped (those too long or nested too deep with a diagnostic line), and a
// line that is not UTF-8 stops the framer.
LineFramer output_framer(std::function<void(nlohmann::json message)> on_message,
                         std::size_t max_line = kMaxLineBytes);

// The exit message: {"code": code or null, "stderr": tail, "type": "exit"}.
nlohmann::json exit_message(std::optional<int> code, std::string stderr_tail);

class AgentReaders {
 public:
  AgentReaders(AgentTable& table, RelayFn relay);
  ~AgentReaders() { cancel_and_join(); }

  // Starts the error reader (when `error` is open) and the output reader of one launch.
  void start(const std::string& folder, std::uint64_t generation, UniqueFd output, UniqueFd error);
  // Ends the readers that still wait (their process is gone, but something it left behind holds
  // the pipe open) and joins all of them. Stop the processes first, so their last words arrive.
  void cancel_and_join();

 private:
  struct Reader {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void spawn(std::function<void()> body);
  void output_reader(const std::string& folder, std::uint64_t generation, UniqueFd output,
                     const std::shared_ptr<ErrorTail>& tail);

  AgentTable& table_;
  RelayFn relay_;
  std::mutex mutex_;  // guards readers_ only
  std::list<Reader> readers_;
  UniqueFd cancel_read_, cancel_write_;
};

}  // namespace amb
