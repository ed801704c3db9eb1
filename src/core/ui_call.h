// Asking the UI thread for an answer from a worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace amb {

// Runs `fn` on the UI thread through `ui.post` (the shell) and waits for its result. Gives up
// with nullopt once `quitting` turns true: the UI loop may have ended and would never run it.
template <typename T, typename UiThread>
std::optional<T> call_on_ui(UiThread& ui, std::function<T()> fn,
                            const std::atomic<bool>& quitting) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  ui.post([shared, fn = std::move(fn)] {
    T value = fn();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(value);
    shared->done.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  while (!shared->result) {
    if (quitting.load()) return std::nullopt;
    shared->done.wait_for(lock, std::chrono::milliseconds(50));
  }
  return std::move(shared->result);
}

}  // namespace amb
