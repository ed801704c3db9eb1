/*
 * Keeps a bounded tail of text that one thread writes and another reads, under one mutex. append
 * trims the front, close wakes the waiters, and exit_text waits for that before it copies the end.
 */
#include "computer/error_tail.h"

#include "core/utf8.h"

namespace amb {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string_view keep_last_bytes(std::string_view tail, std::size_t max_bytes) {
  if (tail.size() <= max_bytes) return tail;
  // "aéb" is 4 bytes; with a limit of 2 the cut lands inside "é" and moves on, leaving "b".
  std::size_t cut = tail.size() - max_bytes;
  while (cut < tail.size() && continues_character(tail[cut])) ++cut;
  return tail.substr(cut);
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen < count; ++seen) {
    --start;
    while (start > 0 && continues_character(text[start])) --start;
  }
  return text.substr(start);
}

void ErrorTail::append(std::string_view chunk) {
  const std::string text = to_valid_utf8(chunk);
  std::lock_guard lock(mutex_);
  tail_ += text;
  if (tail_.size() > kErrorTailBytes) tail_ = std::string(keep_last_bytes(tail_, kErrorTailBytes));
}

void ErrorTail::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closed_changed_.notify_all();
}

std::string ErrorTail::exit_text(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  // The predicate also covers a close that came before the wait.
  closed_changed_.wait_for(lock, wait, [this] { return closed_; });
  return std::string(last_chars(tail_, kExitTailChars));
}

}  // namespace amb
