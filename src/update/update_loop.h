// The background update loop: a first silent check a while after start-up, then one after
// every interval, counted from the end of the previous check.
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace amb {

struct UpdateSchedule {
  std::chrono::steady_clock::duration first_check;
  std::chrono::steady_clock::duration between_checks;
};

// 20 s and 3600 s; test builds may shorten them through build settings.
UpdateSchedule default_update_schedule();

class UpdateLoop {
 public:
  // `check` runs on `executor`'s threads, one call at a time.
  UpdateLoop(asio::any_io_executor executor, UpdateSchedule schedule, std::function<void()> check);
  ~UpdateLoop();
  UpdateLoop(const UpdateLoop&) = delete;
  UpdateLoop& operator=(const UpdateLoop&) = delete;

  void start();
  // No check starts after this; one that runs goes on to its end. Callable from any thread.
  void stop();

 private:
  struct State;
  static void wait_then_check(const std::shared_ptr<State>& state,
                              std::chrono::steady_clock::duration delay);
  std::shared_ptr<State> state_;
};

}  // namespace amb
