#include "update/startable.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "update/update_errors.h"

namespace amb {
namespace {

// The first bytes of a file: enough for an ELF header or a "#!" line.
std::string head_of(const std::filesystem::path& path) {
  std::string head(256, '\0');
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

// What an ELF header says about where it runs: class, byte order, machine. Empty when `head` is
// no ELF header of a program (an object file or core dump is none).
std::string elf_identity(std::string_view head) {
  if (head.size() < sizeof(Elf64_Ehdr) || !head.starts_with(ELFMAG)) return {};
  Elf64_Ehdr header;  // e_type and e_machine sit at the same offsets in both classes
  std::memcpy(&header, head.data(), sizeof header);
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return {};
  return std::string(head.substr(EI_CLASS, 2)) +
         std::string(reinterpret_cast<const char*>(&header.e_machine), sizeof header.e_machine);
}

}  // namespace

std::optional<std::string> cannot_start(const std::filesystem::path& program,
                                        const std::filesystem::path& reference) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return std::string(update_error::kNotAProgram);
  // Also refused on a file system mounted "noexec".
  if (::access(program.c_str(), X_OK) != 0) return std::strerror(errno);

  const std::string head = head_of(program);
  if (head.starts_with("#!")) {
    const std::string_view line = std::string_view(head).substr(2, head.find('\n') - 2);
    const size_t start = line.find_first_not_of(" \t");
    const std::string interpreter(
        start == std::string_view::npos
            ? std::string_view()
            : line.substr(start, line.find_first_of(" \t", start) - start));
    if (interpreter.starts_with('/') && ::access(interpreter.c_str(), X_OK) == 0)
      return std::nullopt;
    return std::string(update_error::kNotAProgram);
  }
  const std::string identity = elf_identity(head);
  if (identity.empty() || identity != elf_identity(head_of(reference)))
    return std::string(update_error::kNotAProgram);
  return std::nullopt;
}

}  // namespace amb
