// The agent table: one record per folder that has had an agent, with its process, its input,
// its busy and waiting flags and the log of what it sent in its current launch. Launch
// generations tell a record's current process from the ones it replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/process_reaper.h"
#include "platform/child_process.h"

namespace amb {

inline constexpr std::size_t kMaxRunningAgents = 6;

// An agent's standard input. Writes take its own lock, not the table's: an agent blocked on a
// full output pipe stops reading its input, and its output reader needs the table's lock to
// relay, so writing under the table's lock could wait forever.
struct AgentInput {
  explicit AgentInput(UniqueFd pipe) : fd(std::move(pipe)) {}
  std::mutex mutex;
  UniqueFd fd;
};

struct AgentRecord {
  std::shared_ptr<AgentInput> input;  // none once closed
  std::optional<ChildProcess> child;  // none before the first launch and after a stop
  std::deque<nlohmann::json> log;     // the current launch's messages, oldest first
  std::size_t readies_logged = 0;     // how many "ready" messages `log` holds
  std::uint64_t relayed = 0;          // messages relayed in the current launch (numbers them)
  std::uint64_t generation = 0;
  bool busy = false;
  bool waiting = false;
};

struct FolderState {
  std::string path;
  bool running = false;
  bool busy = false;     // reported only while running
  bool waiting = false;  // the same
};

class AgentTable {
 public:
  explicit AgentTable(ProcessReaper& reaper) : reaper_(reaper) {}

  bool is_running(const std::string& folder);
  std::size_t count_running();

  // A started process takes over the folder's record (created when missing): a process still
  // recorded there is stopped, the log is emptied. Answers the launch's generation.
  std::uint64_t register_launch(const std::string& folder, ChildProcess child, UniqueFd input);

  // Removes the folder's record, stopping its agent (computer_stop, computer_remove_folder).
  void remove(const std::string& folder);
  // Stops every agent; records and logs stay (the program is ending).
  void stop_all();

  // Under the lock: when the folder's record belongs to `generation`, runs `change` on it and
  // answers true; otherwise false and nothing happens.
  bool update_if_current(const std::string& folder, std::uint64_t generation,
                         const std::function<void(AgentRecord&)>& change);

  // The output of launch `generation` has ended: when it is still the folder's current launch,
  // closes its input and answers the exit code if the process has ended by now. nullopt
  // otherwise (not ended yet, or replaced, or removed).
  std::optional<int> output_ended(const std::string& folder, std::uint64_t generation);

  // The folder's open input; nullptr when it has no record or its input is closed.
  std::shared_ptr<AgentInput> input_of(const std::string& folder);

  // One state per folder of `folders`, in their order, and a copy of the log of `log_of`.
  struct View {
    std::vector<FolderState> folders;
    std::vector<nlohmann::json> log;
  };
  View view(const std::vector<std::string>& folders, const std::optional<std::string>& log_of);

 private:
  static bool running(AgentRecord& record);
  // Closes the input, clears the flags and takes the process out, already sent SIGTERM; the
  // caller hands it to the reaper once the lock is released.
  static std::optional<ChildProcess> stop(AgentRecord& record);
  void retire(std::vector<ChildProcess> stopped);

  ProcessReaper& reaper_;
  std::mutex mutex_;
  std::map<std::string, AgentRecord, std::less<>> records_;
  std::uint64_t generation_ = 0;
};

}  // namespace amb
