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

fs::path launch_program(const fs::path& running_exe) {
  const fs::path root = install_root(running_exe, {});
  if (root.empty()) return running_exe;
  return root / kCurrentLink / kReleaseProgram;
}

}  // namespace amb
