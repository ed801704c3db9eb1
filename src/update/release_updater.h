// The updater of this build: the service's manifest over HTTPS, minisign-signed release
// archives, installed per user.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "update/updater.h"

namespace amb {

// A release is the program and its pages; anything near this is no release of ours.
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string endpoint;    // may hold the endpoint placeholders
  std::string public_key;  // Base64 text of the minisign public-key file
  std::string running_version;
  std::string extra_ca_pem;  // trusted besides the system's certificates; may be empty
  std::filesystem::path running_exe;
  std::filesystem::path default_install_root;
  std::filesystem::path download_folder;  // where the archive waits while it is checked
  std::uint64_t download_limit = kDownloadLimit;
  const std::atomic<bool>* cancel = nullptr;
};

// nullptr when the endpoint is not an https address, the key does not decode or the running
// version is not a semantic version.
std::unique_ptr<Updater> make_release_updater(const UpdaterSettings& settings);

// Makes release updaters from the build configuration: the service origin's manifest, the
// compiled-in key and certificate, this program's version and place on disk.
UpdaterFactory configured_updater_factory(std::string service_origin,
                                          const std::atomic<bool>* cancel);

}  // namespace amb
