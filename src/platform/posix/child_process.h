// Child processes with pipes, each in a process group of its own, so that ending one also ends
// every process it started that stayed in its group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/posix/unique_fd.h"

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
  std::vector<int> inherit;
};

// How a process ended. `code` is its exit code, or 128 plus the signal that ended it (as shells
// report it); nullopt when the system could not say.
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

  pid_t pid() const { return pid_; }
  // Our ends of the pipes asked for; empty for Stdio::null.
  UniqueFd& input() { return input_; }
  UniqueFd& output() { return output_; }
  UniqueFd& error() { return error_; }

  // nullopt while the process runs. Once it has ended, kills what is left of its group (while
  // the unreaped process still holds the group's number, so no other group can be hit), reaps
  // it and answers how it ended; the same answer afterwards. A failed query counts as ended.
  std::optional<ExitStatus> try_wait();
  // Sends `signal` to the whole group; nothing once the process has been reaped.
  void signal_group(int signal);
  // Waits until the process has ended, then as try_wait.
  ExitStatus wait();

 private:
  ChildProcess() = default;
  void reap(bool block);

  pid_t pid_ = -1;
  std::optional<ExitStatus> ended_;
  UniqueFd input_, output_, error_;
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
Result<std::string> read_until_closed(int fd, std::chrono::milliseconds limit,
                                      std::size_t max_bytes);

// Writes all of `bytes`, waiting while the pipe is full. A reader that has gone answers EPIPE
// as an error text instead of ending this program with SIGPIPE.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// The environment of this process, each entry "NAME=value".
std::vector<std::string> current_environment();

}  // namespace amb
