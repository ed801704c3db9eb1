// The update loop on a real Asio thread pool, with short delays in place of 20 s and 3600 s.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "update/update_loop.h"

namespace amb {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Records when each check starts and ends; every check takes `duration`.
struct CheckLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> checks;
  Clock::duration duration = 0ms;
  int running = 0, most_at_once = 0;

  void check() {
    std::unique_lock lock(mutex);
    const auto start = Clock::now();
    most_at_once = std::max(most_at_once, ++running);
    changed.notify_all();
    lock.unlock();
    std::this_thread::sleep_for(duration);
    lock.lock();
    --running;
    checks.emplace_back(start, Clock::now());
    changed.notify_all();
  }
  bool wait_for_checks(size_t n, Clock::duration timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return checks.size() >= n; });
  }
};

TEST(UpdateLoop, WaitsBeforeTheFirstCheckThenPausesAfterEachCheckEnds) {
  asio::thread_pool pool(3);
  CheckLog log;
  log.duration = 30ms;
  const auto started = Clock::now();
  UpdateLoop loop(pool.get_executor(), {150ms, 60ms}, [&] { log.check(); });
  loop.start();
  ASSERT_TRUE(log.wait_for_checks(4));
  loop.stop();
  pool.join();

  std::lock_guard lock(log.mutex);
  EXPECT_GE(log.checks[0].first - started, 150ms);
  for (size_t i = 1; i < log.checks.size(); ++i) {
    SCOPED_TRACE(i);
    // Counted from the end of the previous check, not from its start.
    EXPECT_GE(log.checks[i].first - log.checks[i - 1].second, 60ms);
  }
  EXPECT_EQ(log.most_at_once, 1);
}

TEST(UpdateLoop, AStoppedLoopNeverChecks) {
  asio::thread_pool pool(2);
  CheckLog log;
  {
    UpdateLoop loop(pool.get_executor(), {50ms, 10ms}, [&] { log.check(); });
    loop.start();
    loop.stop();
  }
  // Wait well past the first delay: nothing may come.
  EXPECT_FALSE(log.wait_for_checks(1, 300ms));
  pool.join();
}

TEST(UpdateLoop, StoppingDuringACheckLetsItFinishAndStartsNoOther) {
  asio::thread_pool pool(2);
  CheckLog log;
  log.duration = 200ms;
  UpdateLoop loop(pool.get_executor(), {1ms, 1ms}, [&] { log.check(); });
  loop.start();
  {
    std::unique_lock lock(log.mutex);
    ASSERT_TRUE(log.changed.wait_for(lock, 10s, [&] { return log.running == 1; }));
  }
  loop.stop();
  pool.join();  // returns once the running check is over and no timer is left
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.checks.size(), 1u);
}

}  // namespace
}  // namespace amb
