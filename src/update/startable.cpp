#include "update/startable.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "update/update_errors.h"

namespace amb {
namespace {

// The parts of an ELF header this check reads; the same offsets in both classes.
constexpr std::string_view kElfMagic = "\x7f" "ELF";
constexpr std::size_t kElfClass = 4;       // class, then byte order
constexpr std::size_t kElfType = 16;       // then the machine
constexpr std::size_t kElfHeaderSize = 64;  // of the 64-bit class, the larger one
constexpr std::uint16_t kElfExecutable = 2, kElfShared = 3;
constexpr std::size_t kHeadSize = 256;  // enough for an ELF header or a "#!" line

// What an ELF header says about where it runs: class, byte order, machine. Empty when `head` is
// no ELF header of a program (an object file or core dump is none).
std::string elf_identity(std::string_view head) {
  if (head.size() < kElfHeaderSize || !head.starts_with(kElfMagic)) return {};
  std::uint16_t type;  // in the program's byte order, which a foreign one fails to match anyway
  std::memcpy(&type, head.data() + kElfType, sizeof type);
  if (type != kElfExecutable && type != kElfShared) return {};
  return std::string(head.substr(kElfClass, 2)) + std::string(head.substr(kElfType + 2, 2));
}

}  // namespace

std::optional<std::string> cannot_start(const std::filesystem::path& program,
                                        const std::filesystem::path& reference) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(program, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_regular_file(status)) return std::string(update_error::kNotAProgram);
  // Also refused on a file system mounted "noexec".
  if (auto error = may_execute(program)) return error;

  const std::string head = read_head(program, kHeadSize);
  if (head.starts_with("#!")) {
    const std::string_view line = std::string_view(head).substr(2, head.find('\n') - 2);
    const size_t start = line.find_first_not_of(" \t");
    const std::string interpreter(
        start == std::string_view::npos
            ? std::string_view()
            : line.substr(start, line.find_first_of(" \t", start) - start));
    if (interpreter.starts_with('/') && !may_execute(interpreter))
      return std::nullopt;
    return std::string(update_error::kNotAProgram);
  }
  const std::string identity = elf_identity(head);
  if (identity.empty() || identity != elf_identity(read_head(reference, kHeadSize)))
    return std::string(update_error::kNotAProgram);
  return std::nullopt;
}

}  // namespace amb
