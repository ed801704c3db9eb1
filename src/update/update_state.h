// The process-wide update state: the version a check found and whether an update is running.
// Two values, each behind its own lock; never held together.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace amb {

class UpdateState {
 public:
  std::optional<std::string> available() const {
    std::lock_guard lock(available_mutex_);
    return available_;
  }
  void set_available(std::optional<std::string> version) {
    std::lock_guard lock(available_mutex_);
    available_ = std::move(version);
  }
  // Stores `version` and tells whether it differs from what was stored (it does when nothing
  // was), in one step under the lock.
  bool store_available(const std::string& version) {
    std::lock_guard lock(available_mutex_);
    const bool differs = available_ != version;
    available_ = version;
    return differs;
  }
  bool updating() const {
    std::lock_guard lock(updating_mutex_);
    return updating_;
  }
  // Sets the flag unless it is set already; false then, and nothing changes.
  bool begin_updating() {
    std::lock_guard lock(updating_mutex_);
    if (updating_) return false;
    updating_ = true;
    return true;
  }
  void set_updating(bool value) {
    std::lock_guard lock(updating_mutex_);
    updating_ = value;
  }

 private:
  mutable std::mutex available_mutex_;
  std::optional<std::string> available_;
  mutable std::mutex updating_mutex_;
  bool updating_ = false;
};

}  // namespace amb
