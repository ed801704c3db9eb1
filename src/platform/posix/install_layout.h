// Where an installed version lives, per user, beside the versions before it:
//
//   <root>/versions/<version>/ambrisa   one folder per installed version
//   <root>/current -> versions/<version>  the version that starts; replaced in one rename
//
// The updater writes this layout; desktop entries (start at login, the link handler) name the
// program through it, so they keep working after later updates.
#pragma once

#include <filesystem>
#include <string_view>

namespace amb {

inline constexpr std::string_view kReleaseProgram = "ambrisa";
inline constexpr std::string_view kVersionsFolder = "versions";
inline constexpr std::string_view kCurrentLink = "current";

// The root the running program was installed into, when it runs from "<root>/versions/<v>/"
// with a "<root>/current" link; else `default_root` (a first install from elsewhere).
std::filesystem::path install_root(const std::filesystem::path& running_exe,
                                   const std::filesystem::path& default_root);

// The path that starts this program also after later updates: "<root>/current/ambrisa" when the
// running program is an installed version (whose folder a later update removes), else itself.
std::filesystem::path launch_program(const std::filesystem::path& running_exe);

}  // namespace amb
