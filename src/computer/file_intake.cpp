#include "computer/file_intake.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "computer/drop_registry.h"
#include "core/utf8.h"

namespace amb {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) { return std::generic_category().message(code); }

// The whole file as it is now; it may have grown or shrunk since its size was read.
Result<std::string> read_whole(const fs::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return Result<std::string>::fail(system_text(errno ? errno : EIO));
  std::string content;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Result<std::string>::fail(system_text(errno ? errno : EIO));
  return Result<std::string>::ok(std::move(content));
}

}  // namespace

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();  // libsodium cannot run on this machine at all
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating zero libsodium writes
  return out;
}

Result<IntakeRead> read_for_intake(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return Result<IntakeRead>::fail(error.message());
  if (!fs::is_regular_file(status))
    return Result<IntakeRead>::fail(std::string(intake_text::kNotAFile));
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return Result<IntakeRead>::fail(error.message());

  const auto media_type = picture_media_type(path);
  const std::uintmax_t limit = media_type ? kPictureReadLimit : kTextReadLimit;
  if (size > limit) return Result<IntakeRead>::ok({"skip", "big"});
  Result<std::string> content = read_whole(path);
  if (!content) return Result<IntakeRead>::fail(content.error());
  if (media_type)
    return Result<IntakeRead>::ok(
        {"image", "data:" + std::string(*media_type) + ";base64," + base64(content.value())});
  const std::string& text = content.value();
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text))
    return Result<IntakeRead>::ok({"skip", "binary"});
  return Result<IntakeRead>::ok({"text", std::move(content.value())});
}

}  // namespace amb
