/*
 * Starts child processes with piped or NUL standard streams, ends them together with what they
 * started, and moves bytes through the pipes. spawn puts each child in a job object of its own,
 * and the ChildProcess it returns owns the process handle, the job and our pipe ends. An exit
 * status is recorded in reap, which try_wait, wait, the destructor and move assignment go through;
 * once it is set, kill_tree does nothing more. Pending reads and writes are waited for before
 * their function returns, because the system uses the local OVERLAPPED until the operation is
 * over.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "platform/win32/wide_text.h"

namespace amb {
namespace {

HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
// CreateFileW reports failure as INVALID_HANDLE_VALUE and CreateJobObjectW as null; both become
// kNoHandle, so a UniqueFd made from either has nothing to close.
NativeHandle as_native(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kNoHandle
                                                              : reinterpret_cast<NativeHandle>(handle);
}

// The code a tree ended from outside reports, as a process ended by the system would.
constexpr UINT kEndedCode = 1;

// Our end of a pipe is a named pipe opened for overlapped reads and writes, so that a read can
// wait for the pipe and a cancel at once (anonymous pipes cannot); the far end is an ordinary
// handle, what a child expects on its standard streams. Neither end is inheritable: a child gets
// exactly the handles listed for it.
struct PipeEnds {
  HANDLE ours = INVALID_HANDLE_VALUE;
  HANDLE theirs = INVALID_HANDLE_VALUE;
};

// Creates the pipe and opens its far end at once, which connects the two without ConnectNamedPipe.
// Process id and counter keep names apart (4120-1, then 4120-2), and FILE_FLAG_FIRST_PIPE_INSTANCE
// makes creation fail if the name is already taken. `out` is written only when both ends are open.
std::optional<std::string> make_pipe_ends(bool we_read, PipeEnds& out) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\ambrisa-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++serial);
  const DWORD direction = we_read ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  HANDLE ours = ::CreateNamedPipeW(name.c_str(),
                                   direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                       PIPE_REJECT_REMOTE_CLIENTS,
                                   1, 65536, 65536, 0, nullptr);
  if (ours == INVALID_HANDLE_VALUE) return win32::last_error_text();
  HANDLE theirs = ::CreateFileW(name.c_str(), we_read ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (theirs == INVALID_HANDLE_VALUE) {
    // The text is fetched first, since CloseHandle may change the thread's last error.
    const std::string error = win32::last_error_text();
    ::CloseHandle(ours);
    return error;
  }
  out.ours = ours;
  out.theirs = theirs;
  return std::nullopt;
}

// One overlapped operation on a handle of ours, waited for in full.
struct Overlapped {
  OVERLAPPED state{};
  // A manual-reset event stays signalled after read_one has waited on it, so the
  // GetOverlappedResult that follows does not wait for a signal already used up.
  Overlapped() { state.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (state.hEvent) ::CloseHandle(state.hEvent);
  }
  // A pending operation refers to this object by address, and a copy would close the event twice.
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
};

// A command line as the C runtime splits it again: quoted where needed, backslashes before a
// quote doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument takes the quoted way too: without its pair of quotes it would vanish from
  // the child's argument list.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote. For a\"b one backslash is pending at
    // the quote, so three are written before it, which split back into one backslash and a plain
    // quote; before another character the pending ones go out unchanged.
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

void close_native_handle(NativeHandle handle) { ::CloseHandle(as_handle(handle)); }

Result<ChildProcess> ChildProcess::spawn(const SpawnSpec& spec) {
  using Fail = Result<ChildProcess>;
  // Closes our copies of the child's ends on every way out, success included. While we still held
  // the write end of the child's output, reading that output would not reach its end when the
  // child exits.
  struct Closing {
    std::vector<HANDLE> handles;
    ~Closing() {
      for (HANDLE h : handles)
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    }
  } theirs;
  UniqueFd ours[3];
  HANDLE standard[3];
  const Stdio modes[3] = {spec.input, spec.output, spec.error};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      PipeEnds ends;
      // Stream 0 is the child's input, which we write; we read the other two.
      if (auto error = make_pipe_ends(i != 0, ends)) return Fail::fail(*error);
      ours[i].reset(as_native(ends.ours));
      standard[i] = ends.theirs;
    } else {
      standard[i] = ::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
      if (standard[i] == INVALID_HANDLE_VALUE) return Fail::fail(win32::last_error_text());
    }
    theirs.handles.push_back(standard[i]);
  }

  // Only the listed handles go to the child, each made inheritable for the moment of the start;
  // another agent's pipe ends, inherited by accident, would keep that agent's input open forever.
  std::vector<HANDLE> inherited(standard, standard + 3);
  for (NativeHandle extra : spec.inherit) inherited.push_back(as_handle(extra));
  for (HANDLE h : inherited) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // Declared after `theirs` and so destroyed before it, while the handles are still open. The
  // caller's extra handles are made non-inheritable as well, but stay open.
  struct Uninherit {
    std::vector<HANDLE>& handles;
    ~Uninherit() {
      for (HANDLE h : handles) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
  } uninherit{inherited};

  // The first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::unique_ptr<char[]> list_memory(new char[list_size]);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
    return Fail::fail(win32::last_error_text());
  // Built only once the list is initialized, and destroyed before list_memory frees the bytes the
  // list lives in.
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { ::DeleteProcThreadAttributeList(list); }
  } list_end{list};
  // The list keeps a pointer to this array and no copy, so `inherited` must neither grow nor go
  // away before the process is created.
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return Fail::fail(win32::last_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  startup.lpAttributeList = list;

  const std::wstring program = win32::to_wide(spec.program);
  std::wstring command_line;
  append_quoted(command_line, program);
  for (const std::string& arg : spec.args) append_quoted(command_line, win32::to_wide(arg));
  std::wstring environment;
  // Each entry ends with a zero and one more zero ends the block: A=1 and B=2 become A=1, zero,
  // B=2, zero, zero. Without spec.environment a null pointer is passed below, and the child gets
  // this program's variables.
  if (spec.environment) {
    for (const std::string& entry : *spec.environment) {
      environment += win32::to_wide(entry);
      environment += L'\0';
    }
    environment += L'\0';
  }
  const std::wstring working_dir = spec.working_dir ? win32::to_wide(*spec.working_dir) : L"";

  // The job exists before the process runs (it starts suspended), so nothing it starts can get
  // out of the job in between. Closing the job's last handle ends the tree: also when this
  // program ends without stopping its agents.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return Fail::fail(win32::last_error_text());
  UniqueFd job_owner(as_native(job));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return Fail::fail(win32::last_error_text());

  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  // CreateProcessW may write into the command line, hence the modifiable buffer. Handle
  // inheritance has to be TRUE for the handle list to work; the list then narrows it to those
  // handles.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        spec.environment ? environment.data() : nullptr,
                        spec.working_dir ? working_dir.c_str() : nullptr, &startup.StartupInfo,
                        &info))
    return Fail::fail(win32::last_error_text());
  // The process is still suspended here. If it cannot join the job it is ended before its first
  // instruction, since nothing could stop its descendants later.
  if (!::AssignProcessToJobObject(job, info.hProcess)) {
    const std::string error = win32::last_error_text();
    ::TerminateProcess(info.hProcess, kEndedCode);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return Fail::fail(error);
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);

  // From here on the object is responsible for the tree: dropping it before the process has ended
  // kills the job.
  ChildProcess child;
  child.pid_ = info.dwProcessId;
  child.process_ = UniqueFd(as_native(info.hProcess));
  child.tree_ = std::move(job_owner);
  child.input_ = std::move(ours[0]);
  child.output_ = std::move(ours[1]);
  child.error_ = std::move(ours[2]);
  return Result<ChildProcess>::ok(std::move(child));
}

// The source is left without a process handle, so its destructor neither kills nor waits for the
// tree that has moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ended_(std::exchange(other.ended_, std::nullopt)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      process_(std::move(other.process_)),
      tree_(std::move(other.tree_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The tree held so far is ended and waited for first; replacing its handles alone would lose
    // its exit unrecorded.
    if (process_ && !ended_) {
      kill_tree();
      reap(true);
    }
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::exchange(other.ended_, std::nullopt);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    process_ = std::move(other.process_);
    tree_ = std::move(other.tree_);
  }
  return *this;
}

// Blocks until the killed process is really gone.
ChildProcess::~ChildProcess() {
  if (process_ && !ended_) {
    kill_tree();
    reap(true);
  }
}

// Records the exit status once; later calls return at the first line, so the status stays as it
// was. With `block` false it only looks, and leaves ended_ empty while the process runs.
void ChildProcess::reap(bool block) {
  if (!process_ || ended_) return;
  const DWORD waited = ::WaitForSingleObject(as_handle(process_.get()), block ? INFINITE : 0);
  if (waited == WAIT_TIMEOUT) return;
  DWORD code = 0;
  // The unsigned code is kept as an int, so 0xC0000005 (an access violation) reads as -1073741819.
  // A failed wait or query yields a default ExitStatus, which still counts as ended.
  ended_ = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(as_handle(process_.get()), &code)
               ? ExitStatus{static_cast<int>(code)}
               : ExitStatus{};
  // What it started and left behind ends with it, as a process group's rest does.
  if (tree_) ::TerminateJobObject(as_handle(tree_.get()), kEndedCode);
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  reap(false);
  return ended_;
}

// An object without a process returns a default ExitStatus at once, because reap then does
// nothing.
ExitStatus ChildProcess::wait() {
  reap(true);
  return ended_.value_or(ExitStatus{});
}

// The signal number is ignored: any signal ends the whole tree at once, with no chance to clean
// up.
void ChildProcess::signal_group(int) { kill_tree(); }

void ChildProcess::terminate_tree() { kill_tree(); }

// Only asks for the end and does not wait; the exit status appears with the next reap that finds
// the process gone.
void ChildProcess::kill_tree() {
  if (tree_ && !ended_) ::TerminateJobObject(as_handle(tree_.get()), kEndedCode);
}

// The read end is the overlapped one, as read_or_cancel needs for both the pipe it reads and the
// one it watches for a cancel.
Result<Pipe> make_pipe() {
  PipeEnds ends;
  if (auto error = make_pipe_ends(true, ends)) return Result<Pipe>::fail(*error);
  return Result<Pipe>::ok(Pipe{UniqueFd(as_native(ends.ours)), UniqueFd(as_native(ends.theirs))});
}

namespace {

// One read of our (overlapped) end; also ends once `cancel` is at its end or `deadline` passes.
// The bytes read, 0 at end of file or cancel, -1 on error, -2 when the time ran out.
long read_one(NativeHandle fd, char* buffer, std::size_t size, NativeHandle cancel,
              DWORD timeout_ms) {
  HANDLE pipe = as_handle(fd);
  Overlapped read;
  DWORD got = 0;
  // The cap of 1u << 30 keeps the count within a DWORD and within long, which has 32 bits on
  // Windows.
  if (::ReadFile(pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got,
                 &read.state))
    return static_cast<long>(got);
  DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  if (error != ERROR_IO_PENDING) return -1;

  HANDLE events[2] = {read.state.hEvent, nullptr};
  DWORD count = 1;
  Overlapped watch;
  char ignored;
  bool watching = false;
  if (cancel != kNoHandle) {
    // A one-byte read stays pending until the cancel pipe is written to or closed, which turns
    // either into an event to wait for.
    if (!::ReadFile(as_handle(cancel), &ignored, 1, nullptr, &watch.state) &&
        ::GetLastError() == ERROR_IO_PENDING) {
      events[count++] = watch.state.hEvent;
      watching = true;
    } else {
      // The cancel pipe has ended (or was written to) already.
      ::CancelIoEx(pipe, &read.state);
      ::GetOverlappedResult(pipe, &read.state, &got, TRUE);
      return 0;
    }
  }
  // The data read stands first in `events`, and the lowest signalled index is reported, so data
  // wins when data and cancel arrive together.
  const DWORD which = ::WaitForMultipleObjects(count, events, FALSE, timeout_ms);
  if (watching) {
    ::CancelIoEx(as_handle(cancel), &watch.state);
    DWORD unused;
    ::GetOverlappedResult(as_handle(cancel), &watch.state, &unused, TRUE);
  }
  // A cancel is only a request. The waiting GetOverlappedResult below makes sure the system has
  // finished with `buffer` and `read` before they go out of use.
  if (which != WAIT_OBJECT_0) ::CancelIoEx(pipe, &read.state);
  const bool done = ::GetOverlappedResult(pipe, &read.state, &got, TRUE);
  if (done) return static_cast<long>(got);  // it completed before the cancel took
  error = ::GetLastError();
  if (which == WAIT_TIMEOUT) return -2;
  if (which != WAIT_OBJECT_0) return 0;
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

long read_or_cancel(NativeHandle fd, char* buffer, std::size_t size, NativeHandle cancel) {
  return read_one(fd, buffer, size, cancel, INFINITE);
}

// The limit covers the whole call, not each read: with 500 ms allowed and 120 ms gone, the next
// read waits 380 ms at most. Reaching max_bytes also ends it with success, before the pipe closes;
// with 5000 allowed, a full first read of 4096 leaves room for 904.
Result<std::string> read_until_closed(NativeHandle fd, std::chrono::milliseconds limit,
                                      std::size_t max_bytes) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  while (out.size() < max_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Result<std::string>::fail("timed out");
    char buffer[4096];
    const long n = read_one(fd, buffer, sizeof buffer, kNoHandle, static_cast<DWORD>(left.count()));
    if (n == -2) return Result<std::string>::fail("timed out");
    if (n <= 0) break;
    out.append(buffer, std::min(static_cast<std::size_t>(n), max_bytes - out.size()));
  }
  return Result<std::string>::ok(std::move(out));
}

// Sends pieces of at most 1 MiB, so 2.5 MiB take at least three writes. There is no time limit: it
// blocks while the pipe is full and the other side does not read.
std::optional<std::string> write_all(NativeHandle fd, std::string_view bytes) {
  HANDLE pipe = as_handle(fd);
  while (!bytes.empty()) {
    Overlapped write;
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(pipe, bytes.data(), want, &put, &write.state)) {
      if (::GetLastError() != ERROR_IO_PENDING) return win32::last_error_text();
      if (!::GetOverlappedResult(pipe, &write.state, &put, TRUE)) return win32::last_error_text();
    }
    bytes.remove_prefix(put);
  }
  return std::nullopt;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a row of zero-ended strings closed by an empty one, so each step skips a string
  // and its zero.
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    // Windows keeps per-drive folders as "=C:=C:\..." entries; they are no variables.
    if (entry[0] == L'=') continue;
    // An entry that cannot be turned into UTF-8 is left out.
    if (auto text = win32::to_utf8(entry)) out.push_back(std::move(*text));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace amb
