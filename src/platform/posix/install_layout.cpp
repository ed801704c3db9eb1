#include "platform/posix/install_layout.h"

#include <system_error>

namespace amb {

namespace fs = std::filesystem;

fs::path install_root(const fs::path& running_exe, const fs::path& default_root) {
  const fs::path version_folder = running_exe.parent_path();
  const fs::path root = version_folder.parent_path().parent_path();
  std::error_code ec;
  if (version_folder.parent_path().filename() == kVersionsFolder &&
      fs::is_symlink(root / kCurrentLink, ec))
    return root;
  return default_root;
}

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// <prefix>/lib/ambrisa/ambrisa -> <prefix>/bin/ambrisa, the link the package installs; a
// program found elsewhere starts as itself.
fs::path package_launcher(const fs::path& running_exe) {
  const fs::path lib = running_exe.parent_path().parent_path();
  if (!lib.filename().native().starts_with("lib")) return running_exe;
  return lib.parent_path() / "bin" / running_exe.filename();
}

bool under_system_prefix(const fs::path& exe) {
  const fs::path normal = exe.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || *part != "/") return false;
  if (++part == normal.end() || *part != "usr") return false;
  return ++part != normal.end() && *part != "local";
}

}  // namespace

fs::path launch_program(const fs::path& running_exe) {
  if (install_kind(running_exe) == InstallKind::package_managed)
    return package_launcher(running_exe);
  const fs::path root = install_root(running_exe, {});
  if (root.empty()) return running_exe;
  return root / kCurrentLink / kReleaseProgram;
}

InstallKind install_kind(const fs::path& running_exe) {
  std::error_code ec;
  if (fs::exists(running_exe.parent_path() / "resources" / kPackageMarker, ec))
    return InstallKind::package_managed;
  if (!install_root(running_exe, {}).empty()) return InstallKind::per_user;
  if (under_system_prefix(running_exe)) return InstallKind::package_managed;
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
