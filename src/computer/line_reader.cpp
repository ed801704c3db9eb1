/*
 * Cuts a byte stream that arrives in reads of any size into lines for a handler. read_lines passes
 * what it reads to feed, which carries an unfinished line over to the next call, and calls finish
 * at the end of input so that a last unterminated line is delivered too. A stop from the handler
 * is remembered: later calls deliver nothing, and read_lines returns without calling finish.
 */
#include "computer/line_reader.h"

#include <cstring>

#include "platform/child_process.h"

namespace amb {

LineFramer::Verdict LineFramer::deliver(std::string_view line) {
  // Done on the assembled line, so a "\r" that ended one read and the "\n" that opens the next
  // still go together.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (on_line_(line) == Verdict::stop) stopped_ = true;
  return stopped_ ? Verdict::stop : Verdict::more;
}

LineFramer::Verdict LineFramer::feed(std::string_view bytes) {
  if (stopped_) return Verdict::stop;
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
              : bytes.size();
    const std::string_view piece = bytes.substr(0, end);
    if (skipping_) {
      skipped_ += piece.size();
    } else if (pending_.size() + piece.size() > max_line_) {
      skipping_ = true;
      // With a cap of 10, 6 bytes pending and a piece of 5, the count starts at 11; later pieces
      // add to it until the "\n".
      skipped_ = pending_.size() + piece.size();
      pending_.clear();
      pending_.shrink_to_fit();
    } else if (found && pending_.empty()) {
      // The usual case: a whole line inside one read, handed on without a copy.
      if (deliver(piece) == Verdict::stop) return Verdict::stop;
    } else {
      pending_.append(piece);
      if (found) {
        const Verdict verdict = deliver(pending_);
        pending_.clear();
        if (verdict == Verdict::stop) return Verdict::stop;
      }
    }
    if (!found) break;
    if (skipping_) {
      if (on_skipped_) on_skipped_(skipped_);
      skipping_ = false;
      skipped_ = 0;
    }
    bytes.remove_prefix(end + 1);
  }
  return Verdict::more;
}

LineFramer::Verdict LineFramer::finish() {
  if (stopped_) return Verdict::stop;
  if (skipping_) {
    if (on_skipped_) on_skipped_(skipped_);
    skipping_ = false;
    return Verdict::more;
  }
  if (pending_.empty()) return Verdict::more;
  std::string last = std::move(pending_);
  pending_.clear();
  return deliver(last);
}

void read_lines(NativeHandle fd, LineFramer& framer, NativeHandle cancel_fd) {
  char buffer[8192];
  for (;;) {
    const long n = read_or_cancel(fd, buffer, sizeof buffer, cancel_fd);
    if (n <= 0) break;  // end of file, or a read error, which ends the reading as well
    if (framer.feed(std::string_view(buffer, static_cast<std::size_t>(n))) ==
        LineFramer::Verdict::stop)
      return;
  }
  framer.finish();
}

}  // namespace amb
