// The first program inside an agent's confinement: applies the Landlock rules and then becomes
// the agent. Started by bubblewrap as
//   ambrisa-agent-entry --report-fd N [--write FOLDER]... [--devices FOLDER]... -- PROGRAM [ARG]...
// It writes "landlock <abi>\n" on descriptor N once the rules hold (abi 0: the kernel has no
// Landlock, the mount view alone confines), then runs PROGRAM, whose start closes N. Anything
// that goes wrong is written there as "error: <text>\n" and nothing runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/landlock.h"

namespace {

int report_fd = -1;

void report(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(report_fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

[[noreturn]] void fail(const std::string& why) {
  if (report_fd >= 0) report("error: " + why);
  else (void)::write(2, ("ambrisa-agent-entry: " + why + "\n").c_str(), why.size() + 22);
  ::_exit(126);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> writable, devices;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--") break;
    if (at + 1 >= argc) fail("option " + word + " needs a value");
    if (word == "--report-fd") {
      char* end = nullptr;
      const long fd = std::strtol(argv[++at], &end, 10);
      if (*end != '\0' || fd < 3 || fd > 1024) fail("bad --report-fd");
      report_fd = static_cast<int>(fd);
    } else if (word == "--write") {
      writable.emplace_back(argv[++at]);
    } else if (word == "--devices") {
      devices.emplace_back(argv[++at]);
    } else {
      fail("unknown option " + word);
    }
  }
  if (report_fd < 0) fail("--report-fd is required");
  if (at + 1 >= argc) fail("no program to run");
  // The report ends with the program's start: nothing it runs inherits the descriptor.
  if (::fcntl(report_fd, F_SETFD, FD_CLOEXEC) != 0) fail(std::string("bad --report-fd: ") + std::strerror(errno));

  const int abi = amb::landlock_abi();
  if (abi > 0)
    if (auto error = amb::restrict_writes(writable, devices, abi)) fail(*error);
  report("landlock " + std::to_string(abi));

  char** program = argv + at + 1;
  ::execv(program[0], program);
  fail(std::string("cannot run ") + program[0] + ": " + std::strerror(errno));
}
