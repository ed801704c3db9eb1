#include "update/installer.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "update/semver.h"
#include "update/unpack.h"
#include "update/update_errors.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagingPrefix = ".staging-";

bool is_program(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A folder name under versions/ that is not taken: the version itself, else with "_2", "_3", …
// ("_" never occurs in a semantic version, so no later version can collide with these).
std::string free_folder_name(const fs::path& versions, std::string_view version) {
  std::string name(version);
  for (int n = 2; fs::exists(fs::symlink_status(versions / name)); ++n)
    name = std::string(version) + "_" + std::to_string(n);
  return name;
}

// Points "current" at versions/<name> with one rename, which readers see as all or nothing.
std::optional<std::string> switch_current(const fs::path& root, const std::string& name) {
  const fs::path link = root / kCurrentLink;
  const fs::path fresh =
      root / ("." + std::string(kCurrentLink) + "-" + std::to_string(current_process_id()));
  std::error_code ec;
  fs::remove(fresh, ec);
  fs::create_symlink(fs::path(kVersionsFolder) / name, fresh, ec);
  if (ec) return ec.message();
  if (auto error = replace_file(fresh, link)) {
    fs::remove(fresh, ec);
    return error;
  }
  sync_folder(root);
  return std::nullopt;
}

// Keeps the new version, the one it replaced and the running one; the rest (and what failed
// installs left behind) goes. Failures only leave a folder behind.
void prune(const fs::path& versions, const std::vector<std::string>& keep) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

std::string current_version(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / kCurrentLink, ec);
  if (ec) return {};
  return target.filename().string();
}

Result<fs::path> install_release(const fs::path& archive, std::string_view version,
                                 const fs::path& root, const fs::path& running_exe,
                                 const ProgramCheck& can_start) {
  using R = Result<fs::path>;
  // The version names a folder: only a semantic version may, so nothing can point outside.
  if (!parse_semver(version))
    return R::fail(std::string(update_error::kManifestBadVersion) + std::string(version));

  const fs::path versions = root / kVersionsFolder;
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return R::fail(ec.message());

  Result<fs::path> made = make_private_temp_folder(versions, kStagingPrefix);
  if (!made) return R::fail(made.error());
  const fs::path staging = made.value();
  const auto discard = [&](const fs::path& folder, std::string error) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return R::fail(std::move(error));
  };

  if (auto error = unpack_release(archive, staging))
    return discard(staging, std::string(update_error::kUnpackFailed) + *error);
  if (!is_program(staging / kReleaseProgram))
    return discard(staging, std::string(update_error::kNoProgram));
  if (auto why = can_start ? can_start(staging / kReleaseProgram) : std::nullopt)
    return discard(staging, std::string(update_error::kCannotStart) + *why);
  fs::permissions(staging, fs::perms(0755), ec);  // made for this user alone

  const std::string previous = current_version(root);
  const std::string name = free_folder_name(versions, version);
  const fs::path installed = versions / name;
  if (auto error = replace_file(staging, installed)) return discard(staging, *error);
  sync_folder(versions);

  if (auto error = switch_current(root, name)) return discard(installed, *error);

  std::vector<std::string> keep = {name, previous};
  if (running_exe.parent_path().parent_path() == versions)
    keep.push_back(running_exe.parent_path().filename().string());
  prune(versions, keep);
  return R::ok(root / kCurrentLink / kReleaseProgram);
}

std::optional<std::string> roll_back_release(const fs::path& root, const std::string& previous) {
  const std::string failed = current_version(root);
  if (failed == previous) return std::nullopt;
  if (previous.empty()) {
    std::error_code ec;
    fs::remove(root / kCurrentLink, ec);
    if (ec) return ec.message();
    sync_folder(root);
  } else if (auto error = switch_current(root, previous)) {
    return error;
  }
  // Nothing runs from the failed version: the program that stays is the one that installed it.
  std::error_code ec;
  if (!failed.empty()) fs::remove_all(root / kVersionsFolder / failed, ec);
  return std::nullopt;
}

}  // namespace amb
