// What the workspace tests share: a UI thread stand-in that queues tasks from any thread and runs
// them on the test's thread, and the page hook calls read back from the batches the shell got.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/relay.h"
#include "platform/headless/headless_shell.h"

namespace amb::test {

class UiQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what has been posted so far, and what those tasks post in turn.
  void run_pending() {
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
      }
      if (tasks.empty()) return;
      for (auto& task : tasks) task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

struct HookCall {
  nlohmann::json message;
  std::string folder;
};

// The __amb calls of the batches sent to the computer window, in order. A batch is a JSON array
// of [message, folder] pairs.
inline std::vector<HookCall> hook_calls(const HeadlessShell& shell) {
  std::vector<HookCall> calls;
  for (const HeadlessShell::Call& call : shell.calls) {
    if (call.label != "computer" || call.body != kPageFeedBody) continue;
    for (const nlohmann::json& pair : nlohmann::json::parse(call.text))
      calls.push_back({pair.at(0), pair.at(1).get<std::string>()});
  }
  return calls;
}

inline std::vector<std::string> hook_types(const HeadlessShell& shell) {
  std::vector<std::string> types;
  for (const HookCall& call : hook_calls(shell)) types.push_back(call.message.value("type", ""));
  return types;
}

// Polls `done` (running the UI queue between tries) until it holds or `limit` passes.
template <typename Done>
bool eventually(UiQueue& ui, Done done,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ui.run_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace amb::test
