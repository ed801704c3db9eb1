#include "update/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "update/semver.h"
#include "update/update_errors.h"

extern char** environ;

namespace amb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStagingPrefix = ".staging-";

std::string system_error() { return std::strerror(errno); }

// Runs `tar` to unpack `archive` into `into`; the first line it complains with on failure.
std::optional<std::string> unpack(const fs::path& archive, const fs::path& into) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return system_error();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);

  // GNU tar recognises the compression by itself, drops leading "/" and refuses ".." in names.
  std::vector<std::string> args = {"tar",        "--extract",      "--no-same-owner",
                                   "--file",     archive.string(), "--directory",
                                   into.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::string("tar: ") + std::strerror(spawned);
  }
  std::string complaint;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (complaint.size() < 4096) complaint.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  complaint = complaint.substr(0, complaint.find('\n'));
  return complaint.empty() ? "tar ended with status " + std::to_string(WEXITSTATUS(status))
                           : complaint;
}

bool is_program(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The version folder "current" points at, as a name inside versions/; empty when there is none.
std::string current_version_folder(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / kCurrentLink, ec);
  if (ec) return {};
  return target.filename().string();
}

// A folder name under versions/ that is not taken: the version itself, else with "_2", "_3", …
// ("_" never occurs in a semantic version, so no later version can collide with these).
std::string free_folder_name(const fs::path& versions, std::string_view version) {
  std::string name(version);
  for (int n = 2; fs::exists(fs::symlink_status(versions / name)); ++n)
    name = std::string(version) + "_" + std::to_string(n);
  return name;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Points "current" at versions/<name> with one rename, which readers see as all or nothing.
std::optional<std::string> switch_current(const fs::path& root, const std::string& name) {
  const fs::path link = root / kCurrentLink;
  const fs::path fresh =
      root / ("." + std::string(kCurrentLink) + "-" + std::to_string(::getpid()));
  ::unlink(fresh.c_str());
  const std::string target = std::string(kVersionsFolder) + "/" + name;
  if (::symlink(target.c_str(), fresh.c_str()) != 0) return system_error();
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const std::string error = system_error();
    ::unlink(fresh.c_str());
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

Result<fs::path> install_release(const fs::path& archive, std::string_view version,
                                 const fs::path& root, const fs::path& running_exe) {
  using R = Result<fs::path>;
  // The version names a folder: only a semantic version may, so nothing can point outside.
  if (!parse_semver(version))
    return R::fail(std::string(update_error::kManifestBadVersion) + std::string(version));

  const fs::path versions = root / kVersionsFolder;
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return R::fail(ec.message());

  std::string staging_name = (versions / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(staging_name.data())) return R::fail(system_error());
  const fs::path staging = staging_name;
  const auto discard = [&](const fs::path& folder, std::string error) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return R::fail(std::move(error));
  };

  if (auto error = unpack(archive, staging))
    return discard(staging, std::string(update_error::kUnpackFailed) + *error);
  if (!is_program(staging / kReleaseProgram))
    return discard(staging, std::string(update_error::kNoProgram));
  ::chmod(staging.c_str(), 0755);  // mkdtemp made it 0700

  const std::string previous = current_version_folder(root);
  const std::string name = free_folder_name(versions, version);
  const fs::path installed = versions / name;
  if (::rename(staging.c_str(), installed.c_str()) != 0) return discard(staging, system_error());
  sync_folder(versions);

  if (auto error = switch_current(root, name)) return discard(installed, *error);

  std::vector<std::string> keep = {name, previous};
  if (running_exe.parent_path().parent_path() == versions)
    keep.push_back(running_exe.parent_path().filename().string());
  prune(versions, keep);
  return R::ok(root / kCurrentLink / kReleaseProgram);
}

}  // namespace amb
