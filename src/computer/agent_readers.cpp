#include "computer/agent_readers.h"

#include <algorithm>
#include <iostream>

#include "core/utf8.h"

namespace amb {
namespace {

using nlohmann::json;

// One diagnostic line on standard error, written at once so that the lines of two readers do
// not mix.
void diagnose(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::cerr << ("ambrisa: " + text + "\n") << std::flush;
}

// Runs `body`; what it throws is reported as one diagnostic line instead of ending the program
// (a reader thread has nobody to hand it to).
template <typename Body>
void guarded(std::string_view doing, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    diagnose(std::string(doing) + " failed: " + e.what());
  } catch (...) {
    diagnose(std::string(doing) + " failed");
  }
}

// Whether brackets outside strings nest deeper than `max_depth`. For valid JSON that is the
// nesting of its values; text that is no JSON is skipped either way.
bool nests_deeper_than(std::string_view line, std::size_t max_depth) {
  // Each level takes a byte; most lines are done here, long ones in a vectorised count.
  if (line.size() <= max_depth) return false;
  if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '{') +
                               std::count(line.begin(), line.end(), '[')) <= max_depth)
    return false;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

LineKind read_line(std::string_view line, json& message) {
  if (nests_deeper_than(line, kMaxLineDepth)) {
    message = json();
    return is_valid_utf8(line) ? LineKind::too_deep : LineKind::stop;
  }
  message = json::parse(line, nullptr, false);
  // A parse that succeeds has seen well-formed UTF-8 throughout (outside strings JSON is ASCII,
  // inside them the parser checks), so only a failed one needs the separate test.
  if (message.is_discarded()) return is_valid_utf8(line) ? LineKind::skip : LineKind::stop;
  return message.is_object() ? LineKind::message : LineKind::skip;
}

LineFramer output_framer(std::function<void(json message)> on_message, std::size_t max_line) {
  return LineFramer(
      [on_message = std::move(on_message)](std::string_view line) {
        json message;
        switch (read_line(line, message)) {
          case LineKind::message:
            on_message(std::move(message));
            return LineFramer::Verdict::more;
          case LineKind::too_deep:
            diagnose("skipped an agent output line nested deeper than " +
                     std::to_string(kMaxLineDepth) + " levels");
            return LineFramer::Verdict::more;
          case LineKind::skip:
            return LineFramer::Verdict::more;
          case LineKind::stop:
            return LineFramer::Verdict::stop;
        }
        return LineFramer::Verdict::more;
      },
      [](std::size_t bytes) {
        diagnose("skipped an agent output line of " + std::to_string(bytes) +
                 " bytes (longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB)");
      },
      max_line);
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
  if (auto pipe = make_pipe()) {
    cancel_read_ = std::move(pipe.value().read);
    cancel_write_ = std::move(pipe.value().write);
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
    spawn([folder, fd = std::make_shared<UniqueFd>(std::move(error)), tail,
           cancel = cancel_read_.get()] {
      guarded("the error reader of the agent in " + folder, [&] {
        char buffer[4096];
        for (;;) {
          const long n = read_or_cancel(fd->get(), buffer, sizeof buffer, cancel);
          if (n <= 0) break;
          tail->append(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
      });
      fd->reset();
      tail->close();
    });
  } else {
    tail->close();
  }
  spawn([this, folder, generation, fd = std::make_shared<UniqueFd>(std::move(output)), tail] {
    output_reader(folder, generation, std::move(*fd), tail);
  });
}

void AgentReaders::output_reader(const std::string& folder, std::uint64_t generation,
                                 UniqueFd output, const std::shared_ptr<ErrorTail>& tail) {
  // A reader that fails ends its agent as the end of its output does: the program goes on.
  guarded("the output reader of the agent in " + folder, [&] {
    LineFramer framer =
        output_framer([&](json message) { relay_(folder, generation, std::move(message)); });
    read_lines(output.get(), framer, cancel_read_.get());
  });
  output.reset();
  guarded("the exit message of the agent in " + folder, [&] {
    const std::optional<int> code = table_.output_ended(folder, generation);
    relay_(folder, generation, exit_message(code, tail->exit_text(kErrorEndWait)));
  });
}

}  // namespace amb
