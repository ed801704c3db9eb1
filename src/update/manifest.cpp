#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "update/semver.h"
#include "update/update_errors.h"

namespace amb {
namespace {

using nlohmann::json;

// A text field that may be absent; false when present with another type.
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_record(const json& object, PlatformRecord& record) {
  return optional_text(object, "url", record.url) &&
         optional_text(object, "signature", record.signature);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
  const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object())
    return Result<Manifest>::fail(std::string(update_error::kManifestNotObject));

  Manifest manifest;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string())
    return Result<Manifest>::fail(std::string(update_error::kManifestNoVersion));
  manifest.version = version->get<std::string>();
  if (!parse_semver(manifest.version))
    return Result<Manifest>::fail(std::string(update_error::kManifestBadVersion) +
                                  manifest.version);

  if (!optional_text(doc, "notes", manifest.notes) ||
      !optional_text(doc, "pub_date", manifest.pub_date) || !read_record(doc, manifest.top_level))
    return Result<Manifest>::fail(std::string(update_error::kManifestBadField));

  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return Result<Manifest>::fail(std::string(update_error::kManifestBadField));
    for (const auto& [key, value] : platforms->items()) {
      PlatformRecord record;
      if (!value.is_object() || !read_record(value, record))
        return Result<Manifest>::fail(std::string(update_error::kManifestBadField));
      manifest.platforms.emplace(key, std::move(record));
    }
  }
  return Result<Manifest>::ok(std::move(manifest));
}

Result<CheckAnswer> offered_update(const Manifest& manifest, std::string_view running_version,
                                   std::span<const std::string_view> platform_keys) {
  const auto offered = parse_semver(manifest.version);
  const auto running = parse_semver(running_version);
  if (!offered || !running)
    return Result<CheckAnswer>::fail(std::string(update_error::kManifestBadVersion) +
                                     manifest.version);
  if (*offered <= *running) return Result<CheckAnswer>::ok(NoUpdate{});

  const PlatformRecord* record = nullptr;
  if (manifest.platforms.empty()) {
    record = &manifest.top_level;
  } else {
    for (std::string_view key : platform_keys) {
      if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) {
        record = &it->second;
        break;
      }
    }
  }
  if (!record || !record->url || !record->signature)
    return Result<CheckAnswer>::fail(std::string(update_error::kNoPlatformRecord) +
                                     std::string(platform_keys.empty() ? "" : platform_keys[0]));
  return Result<CheckAnswer>::ok(FoundUpdate{manifest.version, *record->url, *record->signature});
}

}  // namespace amb
