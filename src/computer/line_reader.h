// Framing of an agent's standard output: one line at a time, "\n" or "\r\n" removed. A line has
// no fixed limit, but an agent that never ends one must not take all the memory: a line longer
// than the cap is skipped to its end (and reported once through `on_skipped`).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace amb {

// Far above the largest message the protocol sends (40 MB written to an agent; replies of the
// same order), far below what would strain the machine.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class LineFramer {
 public:
  enum class Verdict { more, stop };
  using LineHandler = std::function<Verdict(std::string_view line)>;

  explicit LineFramer(LineHandler on_line, std::function<void(std::size_t bytes)> on_skipped = {},
                      std::size_t max_line = kMaxLineBytes)
      : on_line_(std::move(on_line)), on_skipped_(std::move(on_skipped)), max_line_(max_line) {}

  // Feeds bytes as they were read; answers stop once a handler asked to stop.
  Verdict feed(std::string_view bytes);
  // End of the stream: a last line without its "\n" counts as a line.
  Verdict finish();

 private:
  Verdict deliver(std::string_view line);

  LineHandler on_line_;
  std::function<void(std::size_t)> on_skipped_;
  std::size_t max_line_;
  std::string pending_;      // the start of a line whose end has not arrived
  bool skipping_ = false;    // inside a line that went over the cap
  std::size_t skipped_ = 0;  // its length so far
  bool stopped_ = false;
};

// Reads `fd` through an 8192-byte buffer until end of file, a read error or a stop, handing
// each line to `framer`. Also ends once `cancel_fd` (when given) becomes readable: a process
// that something else still holds the pipe open for must not keep the reader forever.
void read_lines(NativeHandle fd, LineFramer& framer, NativeHandle cancel_fd = kNoHandle);

}  // namespace amb
