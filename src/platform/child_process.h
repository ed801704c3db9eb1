// Child processes with pipes, each in a tree of its own (a process group here, a job object on
// Windows), so that ending one also ends every process it started that stayed in its tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace amb {

enum class Stdio { pipe, null };

struct SpawnSpec {
  std::string program;            // a path; PATH is not searched
  std::vector<std::string> args;  // after the program's own name
  std::optional<std::string> working_dir;
  // "NAME=value" entries; nullopt: this process's own environment.
  std::optional<std::vector<std::string>> environment;
  Stdio input = Stdio::null;
  Stdio output = Stdio::null;
  Stdio error = Stdio::null;
  // Further descriptors of ours that the child gets as 3, 4, ... in this order.
  std::vector<NativeHandle> inherit;
};

// How a process ended. `code` is its exit code, or 128 plus the signal that ended it (as shells
// report it; on Windows a process ended from outside reports the code it was given); nullopt
// when the system could not say.
struct ExitStatus {
  std::optional<int> code;
};

class ChildProcess {
 public:
  // Starts the process in a new process group with default signal handling, an empty signal
  // mask and no descriptor of ours above the standard three. Fails with the system's error
  // text (also when the working folder cannot be entered).
  static Result<ChildProcess> spawn(const SpawnSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A process still owned here is killed with its group and reaped.
  ~ChildProcess();

  std::int64_t pid() const { return pid_; }
  // Our ends of the pipes asked for; empty for Stdio::null.
  UniqueFd& input() { return input_; }
  UniqueFd& output() { return output_; }
  UniqueFd& error() { return error_; }

  // nullopt while the process runs. Once it has ended, kills what is left of its group (while
  // the unreaped process still holds the group's number, so no other group can be hit), reaps
  // it and answers how it ended; the same answer afterwards. A failed query counts as ended.
  std::optional<ExitStatus> try_wait();
  // Asks the whole tree to end (SIGTERM to the group); nothing once the process has been reaped.
  // Windows has no such request: the tree is ended at once, as by kill_tree.
  void terminate_tree();
  // Ends the whole tree at once (SIGKILL to the group); nothing once reaped.
  void kill_tree();
  // Waits until the process has ended, then as try_wait.
  ExitStatus wait();

 private:
  ChildProcess() = default;
  void reap(bool block);

  void signal_group(int signal);

  std::int64_t pid_ = -1;
  std::optional<ExitStatus> ended_;
  UniqueFd input_, output_, error_;
  // Windows only: the process and the job object that holds its tree.
  UniqueFd process_, tree_;
};

// Runs `spec` (its output must be a pipe) and collects its standard output, at most `max_bytes`,
// until the output closes. Gives up after `limit`: the process's group is killed either way
// before this returns, so nothing of it outlives the call. Fails with the system's error text
// when it cannot start, or "timed out".
Result<std::string> run_captured(const SpawnSpec& spec, std::chrono::milliseconds limit,
                                 std::size_t max_bytes);

// A pipe, both ends close-on-exec.
struct Pipe {
  UniqueFd read, write;
};
Result<Pipe> make_pipe();

// Reads `fd` until every writer has closed it, at most `max_bytes` and for at most `limit`:
// "timed out" then.
Result<std::string> read_until_closed(NativeHandle fd, std::chrono::milliseconds limit,
                                      std::size_t max_bytes);

// Writes all of `bytes`, waiting while the pipe is full. A reader that has gone answers EPIPE
// as an error text instead of ending this program with SIGPIPE.
std::optional<std::string> write_all(NativeHandle fd, std::string_view bytes);

// One read of `fd` into `buffer`, or 0 once `cancel` (when not kNoHandle) is readable or at its
// end: the bytes read, 0 at end of file or cancel, -1 on a read error.
long read_or_cancel(NativeHandle fd, char* buffer, std::size_t size, NativeHandle cancel);

// The environment of this process, each entry "NAME=value".
std::vector<std::string> current_environment();

}  // namespace amb
