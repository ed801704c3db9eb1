// Installs a verified release archive per user, beside the running version:
//
//   <root>/versions/<version>/ambrisa   one folder per installed version
//   <root>/current -> versions/<version>  the version that starts; replaced in one rename
//
// The archive holds the program "ambrisa" at its top level, with its resources beside it. The
// previous version stays installed, so a failed switch leaves the old one working; older ones
// are removed once the switch is done.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/result.h"

namespace amb {

inline constexpr std::string_view kReleaseProgram = "ambrisa";

// The root the running program was installed into, when it runs from "<root>/versions/<v>/"
// with a "<root>/current" link; else `default_root` (a first install from elsewhere).
std::filesystem::path install_root(const std::filesystem::path& running_exe,
                                   const std::filesystem::path& default_root);

// The path that starts this program also after later updates: "<root>/current/ambrisa" when the
// running program is an installed version (whose folder a later update removes), else itself.
// Desktop entries (start at login, the link handler) name this path.
std::filesystem::path launch_program(const std::filesystem::path& running_exe);

// Unpacks `archive` into a new version folder under `root`, checks that it holds the program,
// and points "current" at it. Answers the program to start: "<root>/current/ambrisa". On any
// failure the installed versions and "current" are as they were.
Result<std::filesystem::path> install_release(const std::filesystem::path& archive,
                                              std::string_view version,
                                              const std::filesystem::path& root,
                                              const std::filesystem::path& running_exe);

}  // namespace amb
