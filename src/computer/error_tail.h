// The end of what an agent wrote to its standard error, shared by its two readers: the error
// reader appends, the output reader takes the last characters for the exit message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace amb {

inline constexpr std::size_t kErrorTailBytes = 4000;
inline constexpr std::size_t kExitTailChars = 1500;
// How long the exit message waits for the error reader to drain the pipe. A crashing agent
// writes its stack trace last, so its output can close while that is still unread; but a child
// it left behind may hold the error pipe open for good.
inline constexpr std::chrono::milliseconds kErrorEndWait{500};

// `tail` (valid UTF-8) shortened from the front to its last `max_bytes` bytes, the cut moved
// forward to the next character boundary when it falls inside a character.
std::string_view keep_last_bytes(std::string_view tail, std::size_t max_bytes);

// The last `count` characters (code points) of valid UTF-8 text.
std::string_view last_chars(std::string_view text, std::size_t count);

class ErrorTail {
 public:
  // Appends a chunk as read from the pipe; invalid UTF-8 in it becomes U+FFFD.
  void append(std::string_view chunk);
  // Nothing more will be appended: the error reader has reached its end (or there is none).
  void close();
  // The last kExitTailChars characters, once the tail is closed or `wait` has passed.
  std::string exit_text(std::chrono::milliseconds wait = {}) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable closed_changed_;
  std::string tail_;
  bool closed_ = false;
};

}  // namespace amb
