/*
 * Finds the per-user folders and does the file work on POSIX systems: whole, bounded and leading
 * reads, atomic replacement and private folders. The XDG lookups use their variable if it is
 * absolute, else they build on home_dir, which tries HOME before the account database. Where a
 * failure is reported it is a return value, nullopt, an error text or a failed Result, but a
 * missing home throws from the XDG lookups. Error texts come from errno, so they are built before
 * any cleanup call can change it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/config.h"

namespace amb {
namespace {

// The strings of `entry` point into `buffer`, so the folder is copied out before the buffer goes.
std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit; the size is only a first guess.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Doubling stops at 1 MiB: from 16384 bytes that is six steps, and a further ERANGE ends as
    // nullopt.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An account without an entry is no error: the call returns 0 and leaves `found` null.
    if (error != 0 || !found || !entry.pw_dir) return std::nullopt;
    return std::string(entry.pw_dir);
  }
}

// With XDG_CONFIG_HOME=/x this gives /x/<identifier>; with it unset and home /home/u,
// /home/u/.config/<identifier>.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The base-directory rules ignore relative values.
  if (value && value[0] == '/') return std::filesystem::path(value) / config::kIdentifier;
  const auto home = home_dir();
  if (!home) throw std::runtime_error(kNoHomeError);
  return *home / fallback / config::kIdentifier;
}

std::string error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::filesystem::path> pick_home(const char* home_variable, const char* passwd_home) {
  // A relative home would name a folder below wherever the program was started.
  for (const char* candidate : {home_variable, passwd_home})
    if (candidate && candidate[0] == '/') return std::filesystem::path(candidate);
  return std::nullopt;
}

// The account database is asked only when HOME is unset or relative.
std::optional<std::filesystem::path> home_dir() {
  const char* variable = std::getenv("HOME");
  if (variable && variable[0] == '/') return std::filesystem::path(variable);
  const auto from_passwd = passwd_home();
  return pick_home(variable, from_passwd ? from_passwd->c_str() : nullptr);
}

// Passing null for the variable keeps HOME from having a say.
std::optional<std::filesystem::path> account_home_dir() {
  const auto from_passwd = passwd_home();
  return pick_home(nullptr, from_passwd ? from_passwd->c_str() : nullptr);
}

std::filesystem::path user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

unsigned current_uid() { return ::getuid(); }

// Missing parents get default permissions, only the last folder 0700; one that exists already
// keeps its own.
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  ::mkdir(folder.c_str(), 0700);
}

// Every descriptor here is close-on-exec: agents are started while files are read and written,
// and must not hold them for their whole lives.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Readers of `path` see the old content or the new, never a part: the bytes go to a temporary file
// in the same folder, hence the same filesystem, and rename swaps it in.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();

  std::string temp = path.string() + ".XXXXXX";
  // mkostemp replaces the X's in `temp` itself, so the later unlink and rename use the real name.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return error_text("cannot create a file beside " + path.string());
  ::fchmod(fd, static_cast<mode_t>(mode));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    // A write may take less than asked: if 4096 of 10000 bytes go, the next round starts there
    // with 5904 left.
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = error_text("cannot write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The content must be on disk before the rename, or a crash could leave `path` naming an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string error = error_text("cannot flush " + temp);
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = error_text("cannot replace " + path.string());
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable.
  sync_folder(path.parent_path());
  return std::nullopt;
}

// Replaces an existing `to` in one step but copies nothing, so it fails across filesystems.
// Durability is left to the caller, through sync_folder.
std::optional<std::string> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::strerror(errno);
  return std::nullopt;
}

// A rename is a change to the folder, so syncing the file alone does not preserve it.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<std::filesystem::path> make_private_temp_folder(const std::filesystem::path& parent,
                                                       std::string_view prefix) {
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp fills in the X's in `name` and creates the folder with mode 0700.
  if (!::mkdtemp(name.data())) return Result<std::filesystem::path>::fail(std::strerror(errno));
  return Result<std::filesystem::path>::ok(name);
}

// access judges by the real user id, and for a folder X_OK means it may be searched.
std::optional<std::string> may_execute(const std::filesystem::path& path) {
  if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

// Gives fewer than `size` bytes when the file is shorter or a read fails, and none when it cannot
// be opened.
std::string read_head(const std::filesystem::path& path, std::size_t size) {
  std::string head(size, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

std::int64_t current_process_id() { return ::getpid(); }

// Resolves symbolic links and needs the whole path to exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return Result<std::filesystem::path>::fail(ec.message());
  return Result<std::filesystem::path>::ok(std::move(resolved));
}

// `limit` is inclusive. A wrong file type or size is a successful Result with its own outcome;
// only system errors fail.
Result<BoundedRead> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit) {
  using R = Result<BoundedRead>;
  const auto fail = [] { return R::fail(std::generic_category().message(errno)); };
  struct stat status {};
  // Looked at before opening, since opening a device can itself have effects. If stat fails, open
  // reports the error.
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return R::ok({BoundedRead::Outcome::not_a_file, {}});
  // The path may name something else by now; O_NONBLOCK keeps open from waiting on a FIFO without
  // a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Checks the object actually opened, which a later change of the path cannot swap.
  if (::fstat(fd, &status) != 0) return fail();
  if (!S_ISREG(status.st_mode)) return R::ok({BoundedRead::Outcome::not_a_file, {}});
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a file: reads may wait
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    return R::ok({BoundedRead::Outcome::too_big, {}});
  // The reported size is not what bounds the read: a file may grow meanwhile, and files such as
  // those under /proc report 0 whatever they hold.
  std::string content;
  char buffer[65536];
  while (content.size() <= limit) {
    // One byte beyond the limit tells a full file from a longer one. With limit 100 the first read
    // asks for 101: a 100-byte file then reads 0 and is accepted, a 101-byte file ends as too_big.
    const std::size_t want = std::min<std::uintmax_t>(sizeof buffer, limit + 1 - content.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail();
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (content.size() > limit) return R::ok({BoundedRead::Outcome::too_big, {}});
  return R::ok({BoundedRead::Outcome::content, std::move(content)});
}

}  // namespace amb
