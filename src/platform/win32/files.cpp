/*
 * Reads, replaces and checks files through Win32 calls, with paths passed as wide text and error
 * texts given as UTF-8. Writing goes through a temporary file beside the target that replace_file
 * then moves over it, so a reader opening the path finds the old content or the new, not a
 * half-written mix. The readers differ in how they fail: read_file gives nothing, read_head gives
 * what it got, and read_regular_file tells system errors from files it declines.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/win32/long_path.h"
#include "platform/win32/wide_text.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const fs::path& path) { return path.wstring(); }

// A path in an error text: UTF-8, whatever the system's code page.
std::string shown(const fs::path& path) {
  return win32::to_utf8(path.native()).value_or("(a path that is no valid text)");
}

// Closes the handle on every return; code that closes earlier must put INVALID_HANDLE_VALUE in its
// place.
struct File {
  HANDLE handle;
  ~File() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  File file{::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    // An error midway drops what was read so far, so a caller does not take a part for the whole.
    if (!::ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view content,
                                                 unsigned) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "cannot create " + shown(path.parent_path()) + ": " + ec.message();
  static std::atomic<unsigned> serial{0};
  fs::path temp = path;
  // The name stays in the target's folder, hence on the same volume, where the move is a rename:
  // config.json becomes config.json.4120-1. The counter keeps threads of one process apart, and
  // CREATE_NEW refuses a name already in use.
  temp += L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
  {
    // The inner block closes the file before replace_file runs; opened without sharing, it could
    // not be moved while still open.
    File file{::CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE)
      return "cannot create a file beside " + shown(path) + ": " + win32::last_error_text();
    while (!content.empty()) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
      if (!::WriteFile(file.handle, content.data(), want, &put, nullptr) || put == 0) {
        // The text comes first, as the calls below may change the last error. The handle is closed
        // before the delete, which an open unshared file would refuse, and the exchange keeps
        // ~File from closing it again.
        const std::string error = "cannot write " + shown(temp) + ": " + win32::last_error_text();
        ::CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE));
        ::DeleteFileW(wide(temp).c_str());
        return error;
      }
      content.remove_prefix(put);
    }
    // The data has to reach the disk before the rename; otherwise a power loss could leave the new
    // name on incomplete content.
    if (!::FlushFileBuffers(file.handle)) {
      const std::string error = "cannot flush " + shown(temp) + ": " + win32::last_error_text();
      ::CloseHandle(std::exchange(file.handle, INVALID_HANDLE_VALUE));
      ::DeleteFileW(wide(temp).c_str());
      return error;
    }
  }
  if (auto error = replace_file(temp, path)) {
    ::DeleteFileW(wide(temp).c_str());
    return "cannot replace " + shown(path) + ": " + *error;
  }
  return std::nullopt;
}

std::optional<std::string> replace_file(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win32::last_error_text();
  return std::nullopt;
}

// MOVEFILE_WRITE_THROUGH has made each replacement durable already.
void sync_folder(const fs::path&) {}

Result<fs::path> make_private_temp_folder(const fs::path& parent, std::string_view prefix) {
  // A folder made by this user inherits its parent's access list; those under the user's own
  // profile are the user's alone.
  static std::atomic<unsigned> serial{0};
  // Only a name already taken is worth another try, with the next serial; other errors, such as a
  // missing parent, return at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder =
        parent / (std::string(prefix) + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(::GetTickCount64()) + "-" + std::to_string(++serial));
    if (::CreateDirectoryW(wide(folder).c_str(), nullptr)) return Result<fs::path>::ok(folder);
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return Result<fs::path>::fail(win32::last_error_text());
  }
  return Result<fs::path>::fail(win32::error_text(ERROR_ALREADY_EXISTS));
}

// Asks by opening the file with execute access and closing it again; nothing is run. Writers are
// not shared with, so a file someone holds open for writing is refused too.
std::optional<std::string> may_execute(const fs::path& path) {
  File file{::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return win32::last_error_text();
  return std::nullopt;
}

std::string read_head(const fs::path& path, std::size_t size) {
  File file{::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return {};
  std::string head(size, '\0');
  std::size_t got = 0;
  // One read may bring less than asked, so it goes on until `size` bytes, the end of the file or
  // an error; a shorter file gives a shorter string.
  while (got < size) {
    DWORD n = 0;
    if (!::ReadFile(file.handle, head.data() + got, static_cast<DWORD>(size - got), &n, nullptr) ||
        n == 0)
      break;
    got += n;
  }
  head.resize(got);
  return head;
}

// Asks the system for the final path of an opened handle, so links are resolved and the path must
// exist. Access 0 is enough for the query and needs no right to read the content.
Result<fs::path> canonical_path(const fs::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too.
  File file{::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return Result<fs::path>::fail(win32::last_error_text());
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file.handle, name.data(),
                                                     static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Result<fs::path>::fail(win32::last_error_text());
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    // A buffer too small answers the size needed: for a 300-character path the 260 grow to at
    // least 301, and the next round fits.
    name.resize(length + 1);
  }
  const std::optional<std::string> text = win32::to_utf8(name);
  if (!text) return Result<fs::path>::fail(win32::error_text(ERROR_NO_UNICODE_TRANSLATION));
  return Result<fs::path>::ok(
      fs::path(win32::to_wide(win32::without_long_path_prefix(*text))));
}

std::int64_t current_process_id() { return ::GetCurrentProcessId(); }

Result<BoundedRead> read_regular_file(const fs::path& path, std::uintmax_t limit) {
  using R = Result<BoundedRead>;
  // Opening a device (a serial line, "CON") already does something: only files are opened.
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  // A path whose attributes cannot be read goes on to CreateFileW, which supplies the error text.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return R::ok({BoundedRead::Outcome::not_a_file, {}});
  File file{::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return R::fail(win32::last_error_text());
  // Checks the opened handle itself, since the attributes above were looked up by name.
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) return R::ok({BoundedRead::Outcome::not_a_file, {}});
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.handle, &size)) return R::fail(win32::last_error_text());
  if (static_cast<std::uintmax_t>(size.QuadPart) > limit)
    return R::ok({BoundedRead::Outcome::too_big, {}});
  std::string content;
  char buffer[65536];
  while (content.size() <= limit) {
    // Asks for up to one byte beyond the limit, so a file that grew after the size check is
    // noticed. With a limit of 100000 the first read takes up to 65536 and the next asks for at
    // most 34465; reaching 100001 bytes means too_big.
    const DWORD want =
        static_cast<DWORD>(std::min<std::uintmax_t>(sizeof buffer, limit + 1 - content.size()));
    DWORD got = 0;
    if (!::ReadFile(file.handle, buffer, want, &got, nullptr)) return R::fail(win32::last_error_text());
    if (got == 0) break;
    content.append(buffer, got);
  }
  if (content.size() > limit) return R::ok({BoundedRead::Outcome::too_big, {}});
  return R::ok({BoundedRead::Outcome::content, std::move(content)});
}

}  // namespace amb
