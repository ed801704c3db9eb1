// Installs a verified release archive per user, beside the running version, in the layout of
// platform/freedesktop/install_layout.h.
//
// The archive holds the program "ambrisa" at its top level, with its resources beside it. The
// previous version stays installed, so a failed switch leaves the old one working; older ones
// are removed once the switch is done.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/freedesktop/install_layout.h"

namespace amb {

// Why the unpacked program (its path given) could not start; nullopt when it can.
using ProgramCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Unpacks `archive` into a new version folder under `root`, checks that it holds the program
// (an executable file, and whatever `can_start` asks besides), and points "current" at it.
// Answers the program to start: "<root>/current/ambrisa". On any failure the installed versions
// and "current" are as they were.
Result<std::filesystem::path> install_release(const std::filesystem::path& archive,
                                              std::string_view version,
                                              const std::filesystem::path& root,
                                              const std::filesystem::path& running_exe,
                                              const ProgramCheck& can_start = {});

// The folder under versions/ that "current" points at; empty when there is no "current".
std::string current_version(const std::filesystem::path& root);

// Undoes an install whose program cannot start: points "current" back at `previous` (what
// current_version answered before the install; empty: removes "current") and removes the version
// folder it pointed at instead. nullopt on success, else why "current" could not be put back.
std::optional<std::string> roll_back_release(const std::filesystem::path& root,
                                             const std::string& previous);

}  // namespace amb
