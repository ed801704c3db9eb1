// Ends stopped agents without making anyone wait: each gets SIGTERM for its whole group at once,
// time to end what it started (a well-behaved agent stops its own commands), and SIGKILL for the
// group once it has ended or its grace has run out, whichever comes first; then it is reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace amb {

// Longer than the demo agent needs to stop a command that ignores SIGTERM (1.5 s) and exit.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

class ProcessReaper {
 public:
  explicit ProcessReaper(std::chrono::milliseconds grace = kStopGrace) : grace_(grace) {}
  // Finishes every retired process first.
  ~ProcessReaper();
  ProcessReaper(const ProcessReaper&) = delete;
  ProcessReaper& operator=(const ProcessReaper&) = delete;

  // Takes over a process that has been sent SIGTERM (or has ended).
  void retire(ChildProcess child);
  // Returns once every process retired so far is gone.
  void drain();

 private:
  struct Retired {
    ChildProcess child;
    std::chrono::steady_clock::time_point deadline;
  };
  void run();

  std::chrono::milliseconds grace_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Retired> retired_;
  std::thread worker_;
  bool ending_ = false;
};

}  // namespace amb
