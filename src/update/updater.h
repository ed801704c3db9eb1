// What the update flows ask of an updater; the real one is in release_updater.h, tests bring
// their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "update/manifest.h"

namespace amb {

class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the update server: no update, an update, or the error's text.
  virtual Result<CheckAnswer> check() = 0;
  // Downloads, verifies and installs `update`; answers the program to restart into.
  virtual Result<std::filesystem::path> download_and_install(const FoundUpdate& update) = 0;
  // Undoes the last successful install when its program did not start: the version that was
  // current before it is current again. nullopt on success, else why it could not be undone.
  virtual std::optional<std::string> roll_back() = 0;
};

// Makes an updater from the build configuration; nullptr when the configuration is unusable.
using UpdaterFactory = std::function<std::unique_ptr<Updater>()>;

}  // namespace amb
