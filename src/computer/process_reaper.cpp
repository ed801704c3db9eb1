/*
 * Keeps stopped processes in a list that one worker thread polls until each has ended or is killed
 * at its deadline. retire adds to the list and starts the worker on first use; changed_ both wakes
 * the worker and tells drain that the list is empty.
 */
#include "computer/process_reaper.h"

namespace amb {

ProcessReaper::~ProcessReaper() {
  drain();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ProcessReaper::retire(ChildProcess child) {
  std::lock_guard lock(mutex_);
  retired_.push_back({std::move(child), std::chrono::steady_clock::now() + grace_});
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  changed_.notify_all();
}

void ProcessReaper::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return retired_.empty(); });
}

void ProcessReaper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !retired_.empty(); });
    if (retired_.empty()) return;  // ending, with nothing left
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(retired_, [now](Retired& r) {
      if (r.child.try_wait()) return true;  // ended; what was left of its group is killed
      if (now < r.deadline) return false;
      r.child.kill_tree();
      r.child.wait();
      return true;
    });
    changed_.notify_all();
    // Nothing signals a child's end, so the list is looked at again after 10 ms at most; the wait
    // releases the mutex to retire and drain.
    if (!retired_.empty()) changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

}  // namespace amb
