// An open descriptor (a file descriptor here, a HANDLE on Windows) that closes itself. Code
// outside the platform layer only moves it around and hands it back to the platform's calls.
#pragma once

#include <cstdint>
#include <utility>

namespace amb {

// Wide enough for a HANDLE; -1 is "none" on both systems.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Closes `handle`; in the platform's implementation.
void close_native_handle(NativeHandle handle);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeHandle fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, kNoHandle)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, kNoHandle));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  NativeHandle get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  NativeHandle release() { return std::exchange(fd_, kNoHandle); }
  void reset(NativeHandle fd = kNoHandle) {
    if (fd_ >= 0) close_native_handle(fd_);
    fd_ = fd;
  }

 private:
  NativeHandle fd_ = kNoHandle;
};

}  // namespace amb
