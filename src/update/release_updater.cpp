#include "update/release_updater.h"

#include "core/build_config.h"
#include "core/config.h"
#include "core/url.h"
#include "platform/files.h"
#include "update/endpoint.h"
#include "update/http_client.h"
#include "update/installer.h"
#include "update/minisign.h"
#include "update/release_comment.h"
#include "update/semver.h"
#include "update/startable.h"
#include "platform/temp_file.h"
#include "update/update_errors.h"

namespace amb {
namespace {

// A manifest is a few hundred bytes; anything near this is not one.
constexpr size_t kManifestLimit = 1 << 20;
// The program that runs now, readable also when its file has been replaced since it started.
constexpr const char* kRunningProgram = "/proc/self/exe";

class ReleaseUpdater final : public Updater {
 public:
  ReleaseUpdater(UpdaterSettings settings, MinisignPublicKey key)
      : settings_(std::move(settings)),
        key_(key),
        http_({"ambrisa-desktop/" + settings_.running_version, settings_.extra_ca_pem,
               settings_.cancel}) {}

  Result<CheckAnswer> check() override {
    const std::string url = fill_endpoint(settings_.endpoint, settings_.running_version);
    auto response = http_.get(url, "application/json", kManifestLimit);
    if (!response) return Result<CheckAnswer>::fail(response.error());
    const long status = response.value().status;
    if (status < 200 || status > 299)
      return Result<CheckAnswer>::fail(std::string(update_error::kCheckStatus) +
                                       std::to_string(status));
    auto manifest = parse_manifest(response.value().body);
    if (!manifest) return Result<CheckAnswer>::fail(manifest.error());
    return offered_update(manifest.value(), settings_.running_version, kPlatformKeys);
  }

  Result<std::filesystem::path> download_and_install(const FoundUpdate& update) override {
    using R = Result<std::filesystem::path>;
    // A signature that cannot be read fails before anything is downloaded.
    auto signature = decode_signature(update.signature);
    if (!signature) return R::fail(signature.error());

    auto file = PrivateTempFile::create(settings_.download_folder, "ambrisa-update-");
    if (!file) return R::fail(file.error());
    FileHasher hasher;
    std::optional<std::string> write_error;
    auto status = http_.stream(update.url, "application/octet-stream", settings_.download_limit,
                               [&](std::span<const std::uint8_t> bytes) {
                                 hasher.update(bytes);
                                 write_error = file.value().write(bytes);
                                 return !write_error;
                               });
    if (write_error) return R::fail(*write_error);
    if (!status) return R::fail(status.error());
    if (status.value() < 200 || status.value() > 299)
      return R::fail(std::string(update_error::kDownloadStatus) + std::to_string(status.value()));
    if (auto error = file.value().finish()) return R::fail(*error);

    if (auto error = verify_signature(key_, signature.value(), hasher.finish()))
      return R::fail(*error);
    if (auto error = check_release_comment(signature.value().trusted_comment, update.version))
      return R::fail(*error);

    const auto root = install_root(settings_.running_exe, settings_.default_install_root);
    const std::string previous = current_version(root);
    // Checked before "current" moves and the program ends for the restart, while the user can
    // still be told; what only exec finds out is undone by roll_back().
    auto program = install_release(
        file.value().path(), update.version, root, settings_.running_exe,
        [](const std::filesystem::path& staged) { return cannot_start(staged, kRunningProgram); });
    if (program) last_install_ = Installed{root, previous};
    return program;
  }

  std::optional<std::string> roll_back() override {
    if (!last_install_) return std::string("nothing was installed");
    return roll_back_release(last_install_->root, last_install_->previous);
  }

 private:
  struct Installed {
    std::filesystem::path root;
    std::string previous;  // the version folder that was current before
  };

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  HttpClient http_;
  std::optional<Installed> last_install_;
};

}  // namespace

std::unique_ptr<Updater> make_release_updater(const UpdaterSettings& settings) {
  const auto url = parse_url(fill_endpoint(settings.endpoint, settings.running_version));
  if (!url || url->scheme != "https" || !url->host || url->host->empty()) return nullptr;
  if (!parse_semver(settings.running_version)) return nullptr;
  auto key = decode_public_key(settings.public_key);
  if (!key) return nullptr;
  return std::make_unique<ReleaseUpdater>(settings, key.value());
}

UpdaterFactory configured_updater_factory(std::string service_origin,
                                          const std::atomic<bool>* cancel) {
  return [service_origin = std::move(service_origin), cancel]() -> std::unique_ptr<Updater> {
    UpdaterSettings settings;
    settings.endpoint = service_origin + std::string(config::kUpdateEndpointPath);
    settings.public_key = build::kUpdatePubkey;
    settings.running_version = std::string(config::kVersion);
    settings.extra_ca_pem = build::kDevCaPem;
    std::error_code ec;
    settings.running_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    settings.default_install_root = user_data_dir() / "app";
    settings.download_folder = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    settings.cancel = cancel;
    return make_release_updater(settings);
  };
}

}  // namespace amb
