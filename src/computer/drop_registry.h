// The drop registry: the paths of the last batch of files or folders the user handed to the
// Computer window, by dropping them or picking them. Only these paths can be read by the page, so
// a page cannot ask for any file it was not given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace amb {

inline constexpr std::size_t kMaxDropBatch = 40;

// How a path is shown and looked up: as UTF-8 (anything else becomes U+FFFD), a leading "\\?\"
// removed, neither resolved nor canonicalised.
std::string drop_display_form(const std::filesystem::path& path);

// The media type of a picture by its extension (capitals allowed); nullopt for anything else.
std::optional<std::string_view> picture_media_type(const std::filesystem::path& path);

// The page's description of one path: path, name, dir, size, image, in that order. The
// properties are read following links; nullopt when they cannot be read.
std::optional<nlohmann::ordered_json> describe_dropped(const std::filesystem::path& path);

// The descriptions of `paths` as a JSON array; paths that cannot be described are left out.
nlohmann::ordered_json describe_batch(const std::vector<std::filesystem::path>& paths);

class DropRegistry {
 public:
  // Replaces the list with the first kMaxDropBatch paths of `batch`; answers what was kept.
  std::vector<std::filesystem::path> replace(std::vector<std::filesystem::path> batch);
  // The registered path whose display form is exactly `display`; the one that is `display`
  // byte for byte when several look alike.
  std::optional<std::filesystem::path> find(std::string_view display) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace amb
