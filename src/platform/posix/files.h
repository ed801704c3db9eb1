// Small file helpers: per-user folders and crash-safe writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
                                                 std::string_view content, mode_t mode = 0600);

}  // namespace amb
