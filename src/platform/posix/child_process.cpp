#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace amb {
namespace {

std::string system_error(int error) { return std::strerror(error); }

ExitStatus status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status)};
  if (WIFSIGNALED(wait_status)) return {128 + WTERMSIG(wait_status)};
  return {};
}

// One standard stream of the child: a pipe whose far end the child gets, or /dev/null.
struct StreamSetup {
  UniqueFd ours;
  UniqueFd theirs;
};

std::optional<std::string> make_stream(Stdio mode, bool child_reads, StreamSetup& out) {
  if (mode == Stdio::null) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  out.ours = child_reads ? std::move(write_end) : std::move(read_end);
  out.theirs = child_reads ? std::move(read_end) : std::move(write_end);
  return std::nullopt;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Every descriptor from `from` on (above the standard three and the inherited ones) is closed in
// the child: anything this process
// opened without close-on-exec (a library's file, one opened by another thread at that moment)
// would otherwise stay open in the agent, and in what it starts, for their whole life.
int close_the_rest(posix_spawn_file_actions_t& actions, int from) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, from);
#else
  // Without closefrom: close what is open now and inherited. A close of a descriptor that has
  // been closed meanwhile is not an error of the spawn.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return errno;
  int failed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd < from || fd == ::dirfd(dir)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    if ((failed = ::posix_spawn_file_actions_addclose(&actions, fd))) break;
  }
  ::closedir(dir);
  return failed;
#endif
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  using Fail = Result<ChildProcess>;
  StreamSetup streams[3];
  const Stdio modes[3] = {spec.input, spec.output, spec.error};
  for (int fd = 0; fd < 3; ++fd)
    if (auto error = make_stream(modes[fd], fd == 0, streams[fd])) return Fail::fail(*error);

  SpawnSettings settings;
  for (int fd = 0; fd < 3; ++fd) {
    int failed =
        streams[fd].theirs
            ? ::posix_spawn_file_actions_adddup2(&settings.actions_,
                                                  static_cast<int>(streams[fd].theirs.get()), fd)
            : ::posix_spawn_file_actions_addopen(&settings.actions_, fd, "/dev/null",
                                                 fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (failed) return Fail::fail(system_error(failed));
  }
  // Moved out of the way first, so that no inherited descriptor is one of the targets 3, 4, ...
  // (a dup2 onto itself would leave it close-on-exec).
  std::vector<UniqueFd> inherited;
  const int first_free = 3 + static_cast<int>(spec.inherit.size());
  for (NativeHandle fd : spec.inherit) {
    inherited.emplace_back(::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, first_free));
    if (!inherited.back()) return Fail::fail(system_error(errno));
  }
  for (std::size_t i = 0; i < inherited.size(); ++i)
    if (int failed = ::posix_spawn_file_actions_adddup2(&settings.actions_, static_cast<int>(inherited[i].get()),
                                                        3 + static_cast<int>(i)))
      return Fail::fail(system_error(failed));
  if (int failed = close_the_rest(settings.actions_, first_free))
    return Fail::fail(system_error(failed));
  if (spec.working_dir) {
    if (int failed =
            ::posix_spawn_file_actions_addchdir_np(&settings.actions_, spec.working_dir->c_str()))
      return Fail::fail(system_error(failed));
  }
  // A group of its own, so that stopping it reaches what it started; and none of our signal
  // settings (an ignored SIGPIPE, a blocked signal of some library's thread) passed down.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setflags(&settings.attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&settings.attributes_, 0);
  ::posix_spawnattr_setsigmask(&settings.attributes_, &none);
  ::posix_spawnattr_setsigdefault(&settings.attributes_, &all);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts = spec.environment ? *spec.environment : current_environment();
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  if (int failed = ::posix_spawn(&pid, spec.program.c_str(), &settings.actions_,
                                 &settings.attributes_, argv.data(), envp.data()))
    return Fail::fail(system_error(failed));

  ChildProcess child;
  child.pid_ = pid;
  child.input_ = std::move(streams[0].ours);
  child.output_ = std::move(streams[1].ours);
  child.error_ = std::move(streams[2].ours);
  return Result<ChildProcess>::ok(std::move(child));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ended_(std::move(other.ended_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !ended_) {
      signal_group(SIGKILL);
      reap(true);
    }
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::move(other.ended_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !ended_) {
    signal_group(SIGKILL);
    reap(true);
  }
}

void ChildProcess::reap(bool block) {
  if (pid_ <= 0 || ended_) return;
  siginfo_t info{};
  // Look first without reaping: the process's number, and with it its group's, stays taken
  // until it is reaped, so the group can be cleared without hitting a stranger.
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, flags);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ended_ = ExitStatus{};  // a failed query counts as ended
    return;
  }
  if (info.si_pid == 0) return;  // still running
  ::kill(static_cast<pid_t>(-pid_), SIGKILL);
  int status = 0;
  pid_t done;
  do done = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  while (done < 0 && errno == EINTR);
  ended_ = done == pid_ ? status_of(status) : ExitStatus{};
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  reap(false);
  return ended_;
}

ExitStatus ChildProcess::wait() {
  reap(true);
  return ended_.value_or(ExitStatus{});
}

void ChildProcess::signal_group(int signal) {
  if (pid_ > 0 && !ended_) ::kill(static_cast<pid_t>(-pid_), signal);
}

void ChildProcess::terminate_tree() { signal_group(SIGTERM); }

void ChildProcess::kill_tree() { signal_group(SIGKILL); }

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Result<Pipe>::fail(system_error(errno));
  return Result<Pipe>::ok(Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])});
}

Result<std::string> read_until_closed(NativeHandle handle, std::chrono::milliseconds limit,
                                      std::size_t max_bytes) {
  const int fd = static_cast<int>(handle);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  while (out.size() < max_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Result<std::string>::fail("timed out");
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) return Result<std::string>::fail("timed out");
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, std::min(static_cast<std::size_t>(n), max_bytes - out.size()));
  }
  return Result<std::string>::ok(std::move(out));
}

std::optional<std::string> write_all(NativeHandle handle, std::string_view bytes) {
  const int fd = static_cast<int>(handle);
  // SIGPIPE is blocked for this thread during the write, and one that the write raised is taken
  // back, so a gone reader is an EPIPE error here and not the end of the program.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::optional<std::string> error;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      error = system_error(code);
      if (code == EPIPE && !was_pending) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
      }
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

long read_or_cancel(NativeHandle handle, char* buffer, std::size_t size, NativeHandle cancel) {
  const int fd = static_cast<int>(handle);
  for (;;) {
    if (cancel != kNoHandle) {
      pollfd watch[2] = {{fd, POLLIN, 0}, {static_cast<int>(cancel), POLLIN, 0}};
      if (::poll(watch, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (watch[1].revents != 0) return 0;
    }
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void close_native_handle(NativeHandle handle) { ::close(static_cast<int>(handle)); }

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace amb
