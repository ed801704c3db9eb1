#include "computer/drop_registry.h"

#include <algorithm>
#include <system_error>

#include "core/utf8.h"

namespace amb {

namespace fs = std::filesystem;

namespace {

std::string as_display_text(std::string_view bytes) {
  std::string text = to_valid_utf8(bytes);
  constexpr std::string_view kLongPrefix = "\\\\?\\";
  if (text.starts_with(kLongPrefix)) text.erase(0, kLongPrefix.size());
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string drop_display_form(const fs::path& path) { return as_display_text(path.native()); }

std::optional<std::string_view> picture_media_type(const fs::path& path) {
  std::string extension = path.extension().native();
  if (extension.empty()) return std::nullopt;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> describe_dropped(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  const bool dir = fs::is_directory(status);
  // A folder's size says nothing about its content to the page, so it is reported as 0.
  std::uintmax_t size = 0;
  if (!dir) {
    size = fs::file_size(path, error);
    if (error) return std::nullopt;
  }
  const std::string display = drop_display_form(path);
  const std::string name_bytes = path.filename().native();
  nlohmann::ordered_json item;
  item["path"] = display;
  item["name"] = name_bytes.empty() ? display : to_valid_utf8(name_bytes);
  item["dir"] = dir;
  item["size"] = size;
  item["image"] = !dir && picture_media_type(path).has_value();
  return item;
}

nlohmann::ordered_json describe_batch(const std::vector<fs::path>& paths) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const fs::path& path : paths)
    if (auto item = describe_dropped(path)) items.push_back(std::move(*item));
  return items;
}

std::vector<fs::path> DropRegistry::replace(std::vector<fs::path> batch) {
  if (batch.size() > kMaxDropBatch) batch.resize(kMaxDropBatch);
  std::lock_guard lock(mutex_);
  paths_ = batch;
  return batch;
}

std::optional<fs::path> DropRegistry::find(std::string_view display) const {
  std::lock_guard lock(mutex_);
  // A name that is not UTF-8 looks, once its bad bytes became U+FFFD, like a name that really
  // holds U+FFFD. When such a one is in the batch it is the answer, and it is refused: reading
  // the other file in its place would hand the page a file it never asked for.
  std::optional<fs::path> found;
  for (const fs::path& path : paths_) {
    if (drop_display_form(path) != display) continue;
    if (!is_valid_utf8(path.native())) return path;
    if (!found) found = path;
  }
  return found;
}

}  // namespace amb
