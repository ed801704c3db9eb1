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
// running program is an installed version (whose folder a later update removes), the launcher
// its package's marker records (such as /usr/bin/ambrisa) when a package manager owns it, else
// itself.
std::filesystem::path launch_program(const std::filesystem::path& running_exe);

// How this copy came onto the machine, which decides who updates it and which desktop entries
// it may write.
//   per_user         the layout above: the program updates itself
//   package_managed  a package manager owns it (the marker below beside it in resources/): it
//                    only announces updates and writes no per-user desktop entry or icons,
//                    which would hide the package's and outlive its removal
//   plain_build      anything else, such as a build folder (also one under /usr/src)
enum class InstallKind { plain_build, per_user, package_managed };

// Written into resources/ by the package's install rule only. Its line "launcher=<path>" names
// the link the package starts the program by: from the program's folder (for example
// "../../bin/ambrisa", or "../../../bin/ambrisa" from a multiarch library folder), or absolute.
// The rule knows where it put both; a relative path stays right when the package is installed
// under another prefix than the build was configured with, as CPack does.
inline constexpr std::string_view kPackageMarker = "package-managed";
inline constexpr std::string_view kPackageLauncherKey = "launcher=";

InstallKind install_kind(const std::filesystem::path& running_exe);

// /proc/self/exe's target names the program's file with " (deleted)" appended once that file
// has been removed or replaced (as a package upgrade does). The path without that mark.
std::filesystem::path live_path(const std::filesystem::path& proc_exe_target);
bool replaced_on_disk(const std::filesystem::path& proc_exe_target);

// This process's own program (live_path of /proc/self/exe); empty when it cannot be read.
std::filesystem::path running_program();
// install_kind of this process, worked out once: a package upgrade must not change the answer.
InstallKind running_install_kind();

}  // namespace amb
