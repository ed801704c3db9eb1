/*
 * Works out from the executable's path and the files around it how this copy was installed, and
 * from that the path to start it by. install_kind looks for the package marker first and then for
 * the versions layout; launch_program follows the same order to the package's launcher, the
 * current link or the executable itself. The functions that take a path keep no state; only
 * running_install_kind holds on to its first answer.
 */
#include "platform/freedesktop/install_layout.h"

#include <optional>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace amb {

namespace fs = std::filesystem;

fs::path install_root(const fs::path& running_exe, const fs::path& default_root) {
  // For "/r/versions/1.2/ambrisa" this is "/r/versions/1.2" and the root "/r".
  const fs::path version_folder = running_exe.parent_path();
  const fs::path root = version_folder.parent_path().parent_path();
  std::error_code ec;
  // The folder name alone is not enough: the current link must exist too. With `ec`, a link that
  // cannot be examined counts as absent instead of throwing.
  if (version_folder.parent_path().filename() == kVersionsFolder &&
      fs::is_symlink(root / kCurrentLink, ec))
    return root;
  return default_root;
}

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

fs::path package_marker(const fs::path& running_exe) {
  return running_exe.parent_path() / "resources" / kPackageMarker;
}

// The launcher the package's install rule recorded in the marker; the program itself when the
// marker records none or names nothing that is there (a desktop entry must start something).
fs::path package_launcher(const fs::path& running_exe) {
  const std::optional<std::string> text = read_file(package_marker(running_exe));
  if (!text) return running_exe;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // Without a final newline `end` is npos, and substr then takes the whole rest, so an
    // unterminated last line is still read.
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kPackageLauncherKey)) continue;
    const fs::path recorded(line.substr(kPackageLauncherKey.size()));
    // Joined to the folder, an empty path would name the folder itself, which exists and would
    // pass for a launcher.
    if (recorded.empty()) break;
    // From "/usr/lib/ambrisa", "../../bin/ambrisa" becomes "/usr/bin/ambrisa"; an absolute
    // recorded path replaces the folder in the join.
    const fs::path launcher = (running_exe.parent_path() / recorded).lexically_normal();
    std::error_code ec;
    return fs::exists(launcher, ec) ? launcher : running_exe;
  }
  return running_exe;
}

}  // namespace

fs::path launch_program(const fs::path& running_exe) {
  if (install_kind(running_exe) == InstallKind::package_managed)
    return package_launcher(running_exe);
  // The empty default lets "no versions layout" be told from a real root.
  const fs::path root = install_root(running_exe, {});
  if (root.empty()) return running_exe;
  return root / kCurrentLink / kReleaseProgram;
}

InstallKind install_kind(const fs::path& running_exe) {
  std::error_code ec;
  if (fs::is_regular_file(package_marker(running_exe), ec)) return InstallKind::package_managed;
  if (!install_root(running_exe, {}).empty()) return InstallKind::per_user;
  return InstallKind::plain_build;
}

fs::path live_path(const fs::path& proc_exe_target) {
  const std::string& text = proc_exe_target.native();
  if (text.ends_with(kDeletedMark)) return text.substr(0, text.size() - kDeletedMark.size());
  return proc_exe_target;
}

bool replaced_on_disk(const fs::path& proc_exe_target) {
  return proc_exe_target.native().ends_with(kDeletedMark);
}

fs::path running_program() {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : live_path(target);
}

InstallKind running_install_kind() {
  static const InstallKind kind = install_kind(running_program());
  return kind;
}

}  // namespace amb
