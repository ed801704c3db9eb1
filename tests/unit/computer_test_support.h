// What the workspace tests share: a UI thread stand-in that queues tasks from any thread and runs
// them on the test's thread, and the page hook calls read back from the scripts the shell got.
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

// The __amb calls in the scripts evaluated in the computer window, in order. A script may carry
// several calls, each in its own try, separated by ";".
inline std::vector<HookCall> hook_calls(const HeadlessShell& shell) {
  static const std::string kCall = "try{window.__amb&&window.__amb(";
  static const std::string kEnd = ")}catch(e){console.error(e)}";
  std::vector<HookCall> calls;
  for (const auto& [label, script] : shell.scripts) {
    if (label != "computer" || !script.starts_with(kCall)) continue;
    std::size_t at = 0;
    while (at < script.size()) {
      std::size_t end = script.find(kEnd + ";" + kCall, at);
      if (end == std::string::npos) end = script.size() - kEnd.size();
      const std::string call = script.substr(at + kCall.size(), end - at - kCall.size());
      const std::size_t comma = call.rfind(",\"");
      calls.push_back({nlohmann::json::parse(call.substr(0, comma)),
                       nlohmann::json::parse(call.substr(comma + 1)).get<std::string>()});
      at = end + kEnd.size() + 1;
    }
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
