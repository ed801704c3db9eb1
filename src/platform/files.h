// Small file helpers: per-user folders and crash-safe writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

// The user's home folder: `home_variable` ($HOME) when it is an absolute path, else
// `passwd_home` (the user database's entry) when that is; nullopt when neither is. There is no
// shared fallback such as /tmp, where another local user could plant what we later trust.
std::optional<std::filesystem::path> pick_home(const char* home_variable, const char* passwd_home);
std::optional<std::filesystem::path> home_dir();
// The home the user database names for this user, whatever $HOME says; nullopt when none.
std::optional<std::filesystem::path> account_home_dir();

// Why the program cannot run without a home folder, for the start-up check.
inline constexpr const char* kNoHomeError =
    "no home folder: HOME is not set and the user database names none for this user";

// $XDG_CONFIG_HOME (or ~/.config) and $XDG_DATA_HOME (or ~/.local/share), joined with the
// program's identifier. Throw std::runtime_error(kNoHomeError) when there is no home folder.
std::filesystem::path user_config_dir();
std::filesystem::path user_data_dir();
// $XDG_CACHE_HOME (or ~/.cache) joined with the identifier, as user_config_dir.
std::filesystem::path user_cache_dir();

// The user id this program runs as.
unsigned current_uid();

// Creates `folder` with mode 0700 (its missing parents with the usual mode) when it is missing.
void make_private_folder(const std::filesystem::path& folder);

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a crash leaves either the old or the new content, never a torn file. Creates the
// folder when missing. Returns the system's error text on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content, unsigned mode = 0600);

// Puts `from` in the place of `to` in one step: a reader of `to` sees the old file or the new
// one, never none (a rename here; MoveFileExW on Windows). The system's error text on failure.
std::optional<std::string> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Makes what was renamed or created inside `folder` survive a crash; best effort.
void sync_folder(const std::filesystem::path& folder);

// Creates a fresh folder "<parent>/<prefix>" plus a random ending that only this user may
// enter. The system's error text on failure.
Result<std::filesystem::path> make_private_temp_folder(const std::filesystem::path& parent,
                                                       std::string_view prefix);

// nullopt when this user may run `path`; else the system's reason (also for a file system
// mounted without execution).
std::optional<std::string> may_execute(const std::filesystem::path& path);

// Up to `size` bytes from the start of the file; empty when it cannot be read.
std::string read_head(const std::filesystem::path& path, std::size_t size);

// The path with every link and ".." resolved, as the system names the file it opens; fails
// with the system's text when the path does not exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The number of this process.
std::int64_t current_process_id();

// A file read whole, when it is a regular file of at most `limit` bytes. Only the open file is
// checked and read, so what is read is what was checked whatever happens to the path meanwhile;
// opening never waits (a named pipe has no writer) and the file stays out of the processes
// started meanwhile. A path that names a device is refused before it is opened, since opening
// some devices already does something.
struct BoundedRead {
  enum class Outcome { content, not_a_file, too_big } outcome = Outcome::content;
  std::string content;
};
Result<BoundedRead> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace amb
