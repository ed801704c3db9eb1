#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace amb {

Result<PrivateTempFile> PrivateTempFile::create(const std::filesystem::path& folder,
                                                const std::string& prefix) {
  std::string pattern = (folder / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file with mode 0600 whatever the umask.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Result<PrivateTempFile>::fail(std::strerror(errno));
  return Result<PrivateTempFile>::ok(PrivateTempFile(fd, name.data()));
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = kNoHandle;
  other.path_.clear();
}

PrivateTempFile::~PrivateTempFile() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::optional<std::string> PrivateTempFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(fd_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> PrivateTempFile::finish() {
  if (fd_ < 0) return std::nullopt;
  const int fd = static_cast<int>(fd_);
  fd_ = kNoHandle;
  if (::close(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace amb
