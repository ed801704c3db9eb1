#include "computer/agent_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "core/utf8.h"

namespace amb {

using nlohmann::json;

LineKind read_line(std::string_view line, json& message) {
  message = json::parse(line, nullptr, false);
  // A parse that succeeds has seen well-formed UTF-8 throughout (outside strings JSON is ASCII,
  // inside them the parser checks), so only a failed one needs the separate test.
  if (message.is_discarded()) return is_valid_utf8(line) ? LineKind::skip : LineKind::stop;
  return message.is_object() ? LineKind::message : LineKind::skip;
}

json exit_message(std::optional<int> code, std::string stderr_tail) {
  json message = json::object();
  message["type"] = "exit";
  message["code"] = code ? json(*code) : json(nullptr);
  message["stderr"] = std::move(stderr_tail);
  return message;
}

void AgentReaders::spawn(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  // Readers that have finished are joined here, so the list stays as long as what runs.
  readers_.remove_if([](Reader& reader) {
    if (!reader.done) return false;
    reader.thread.join();
    return true;
  });
  Reader& reader = readers_.emplace_back();
  reader.thread = std::thread([body = std::move(body), &done = reader.done] {
    body();
    done = true;
  });
}

AgentReaders::AgentReaders(AgentTable& table, RelayFn relay)
    : table_(table), relay_(std::move(relay)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    cancel_read_.reset(fds[0]);
    cancel_write_.reset(fds[1]);
  }
}

void AgentReaders::cancel_and_join() {
  cancel_write_.reset();  // the read end turns readable (end of file) for every reader
  std::list<Reader> readers;
  {
    std::lock_guard lock(mutex_);
    readers.swap(readers_);
  }
  for (Reader& reader : readers) reader.thread.join();
}

void AgentReaders::start(const std::string& folder, std::uint64_t generation, UniqueFd output,
                         UniqueFd error) {
  auto tail = std::make_shared<ErrorTail>();
  if (error) {
    spawn([fd = std::make_shared<UniqueFd>(std::move(error)), tail, cancel = cancel_read_.get()] {
      char buffer[4096];
      for (;;) {
        const long n = read_or_cancel(fd->get(), buffer, sizeof buffer, cancel);
        if (n <= 0) break;
        tail->append(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      fd->reset();
    });
  }
  spawn([this, folder, generation, fd = std::make_shared<UniqueFd>(std::move(output)), tail] {
    output_reader(folder, generation, std::move(*fd), tail);
  });
}

void AgentReaders::output_reader(const std::string& folder, std::uint64_t generation,
                                 UniqueFd output, const std::shared_ptr<ErrorTail>& tail) {
  LineFramer framer(
      [&](std::string_view line) {
        json message;
        switch (read_line(line, message)) {
          case LineKind::message:
            relay_(folder, generation, std::move(message));
            return LineFramer::Verdict::more;
          case LineKind::skip:
            return LineFramer::Verdict::more;
          case LineKind::stop:
            return LineFramer::Verdict::stop;
        }
        return LineFramer::Verdict::more;
      },
      [&](std::size_t bytes) {
        std::cerr << "ambrisa: skipped an agent output line of " << bytes << " bytes (longer than "
                  << (kMaxLineBytes >> 20) << " MiB)\n";
      });
  read_lines(output.get(), framer, cancel_read_.get());
  output.reset();
  const std::optional<int> code = table_.output_ended(folder, generation);
  relay_(folder, generation, exit_message(code, tail->exit_text()));
}

}  // namespace amb
