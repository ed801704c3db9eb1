// Small file helpers: per-user folders and crash-safe writes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace amb {

// $XDG_CONFIG_HOME (or ~/.config) and $XDG_DATA_HOME (or ~/.local/share), joined with the
// program's identifier.
std::filesystem::path user_config_dir();
std::filesystem::path user_data_dir();

std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so a crash leaves either the old or the new content, never a torn file. Creates the
// folder when missing. Returns the system's error text on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view content, mode_t mode = 0600);

}  // namespace amb
