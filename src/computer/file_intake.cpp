#include "computer/file_intake.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "computer/drop_registry.h"
#include "core/utf8.h"

namespace amb {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) { return std::generic_category().message(code); }

// Closes the descriptor when the read is done, whichever way it ends.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `limit` bytes from `fd`; more only tells that the file holds more than that.
Result<std::string> read_at_most(int fd, std::uintmax_t limit) {
  std::string content;
  char buffer[65536];
  while (content.size() <= limit) {
    const std::size_t want = std::min<std::uintmax_t>(sizeof buffer, limit + 1 - content.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Result<std::string>::fail(system_text(errno));
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return Result<std::string>::ok(std::move(content));
}

}  // namespace

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();  // libsodium cannot run on this machine at all
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating zero libsodium writes
  return out;
}

Result<IntakeRead> read_for_intake(const fs::path& path) {
  // One open file is checked and read, so what is read is what was checked, whatever happens to
  // the path meanwhile. Opening never waits (a named pipe put there has no writer) and the
  // descriptor stays out of the agents started meanwhile.
  // Devices are refused before they are opened: opening some of them already does something
  // (a watchdog arms, a serial line changes state). The check on the open file below is the one
  // that binds.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return Result<IntakeRead>::fail(std::string(intake_text::kNotAFile));
  OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return Result<IntakeRead>::fail(system_text(errno));
  if (::fstat(file.fd, &status) != 0) return Result<IntakeRead>::fail(system_text(errno));
  if (!S_ISREG(status.st_mode))
    return Result<IntakeRead>::fail(std::string(intake_text::kNotAFile));
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);  // a file: reads may wait

  const auto media_type = picture_media_type(path);
  const std::uintmax_t limit = media_type ? kPictureReadLimit : kTextReadLimit;
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    return Result<IntakeRead>::ok({"skip", "big"});
  // The reported size is not what bounds the read: a file may grow meanwhile, and files such as
  // those under /proc report 0 whatever they hold.
  Result<std::string> content = read_at_most(file.fd, limit);
  if (!content) return Result<IntakeRead>::fail(content.error());
  if (content.value().size() > limit) return Result<IntakeRead>::ok({"skip", "big"});
  if (media_type)
    return Result<IntakeRead>::ok(
        {"image", "data:" + std::string(*media_type) + ";base64," + base64(content.value())});
  const std::string& text = content.value();
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text))
    return Result<IntakeRead>::ok({"skip", "binary"});
  return Result<IntakeRead>::ok({"text", std::move(content.value())});
}

}  // namespace amb
