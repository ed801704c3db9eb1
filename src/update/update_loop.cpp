#include "update/update_loop.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>

#ifndef AMBRISA_UPDATE_FIRST_CHECK_SECONDS
#define AMBRISA_UPDATE_FIRST_CHECK_SECONDS 20
#endif
#ifndef AMBRISA_UPDATE_CHECK_INTERVAL_SECONDS
#define AMBRISA_UPDATE_CHECK_INTERVAL_SECONDS 3600
#endif

namespace amb {

UpdateSchedule default_update_schedule() {
  return {std::chrono::seconds(AMBRISA_UPDATE_FIRST_CHECK_SECONDS),
          std::chrono::seconds(AMBRISA_UPDATE_CHECK_INTERVAL_SECONDS)};
}

// Everything the timer's handlers touch; they hold it, so it outlives the loop object until
// the last handler has run. The strand keeps the timer's operations on one thread at a time.
struct UpdateLoop::State {
  State(asio::any_io_executor executor, UpdateSchedule schedule, std::function<void()> check)
      : strand(asio::make_strand(executor)),
        timer(strand),
        schedule(schedule),
        check(std::move(check)) {}

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  UpdateSchedule schedule;
  std::function<void()> check;
  std::atomic<bool> stopped{false};
};

UpdateLoop::UpdateLoop(asio::any_io_executor executor, UpdateSchedule schedule,
                       std::function<void()> check)
    : state_(std::make_shared<State>(std::move(executor), schedule, std::move(check))) {}

UpdateLoop::~UpdateLoop() { stop(); }

void UpdateLoop::start() {
  asio::post(state_->strand,
             [state = state_] { wait_then_check(state, state->schedule.first_check); });
}

void UpdateLoop::stop() {
  state_->stopped = true;
  asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

void UpdateLoop::wait_then_check(const std::shared_ptr<State>& state,
                                 std::chrono::steady_clock::duration delay) {
  if (state->stopped) return;
  state->timer.expires_after(delay);
  state->timer.async_wait(asio::bind_executor(state->strand, [state](std::error_code ec) {
    if (ec || state->stopped) return;
    state->check();
    // The next wait starts only now, so a slow check never shortens the pause after it.
    wait_then_check(state, state->schedule.between_checks);
  }));
}

}  // namespace amb
