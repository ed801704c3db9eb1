/*
 * Turns one file into what the page can show. The extension alone decides between picture and text
 * and so sets the size limit; the bounded read then yields a failure, a skip or the content.
 * Picture bytes are encoded without a look at them, while text must pass a check first.
 */
#include "computer/file_intake.h"

#include <sodium.h>

#include <cstdlib>

#include "computer/drop_registry.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace amb {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();  // libsodium cannot run on this machine at all
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The length includes a terminating zero: one input byte needs 4 characters plus 1, and the
  // resize below leaves 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating zero libsodium writes
  return out;
}

Result<IntakeRead> read_for_intake(const fs::path& path) {
  const auto media_type = picture_media_type(path);
  const std::uintmax_t limit = media_type ? kPictureReadLimit : kTextReadLimit;
  Result<BoundedRead> content = read_regular_file(path, limit);
  if (!content) return Result<IntakeRead>::fail(content.error());
  switch (content.value().outcome) {
    case BoundedRead::Outcome::not_a_file:
      return Result<IntakeRead>::fail(std::string(intake_text::kNotAFile));
    // Too big is a successful answer with a reason, so the page can tell it from a failed read.
    case BoundedRead::Outcome::too_big:
      return Result<IntakeRead>::ok({"skip", "big"});
    case BoundedRead::Outcome::content:
      break;
  }
  if (media_type)
    return Result<IntakeRead>::ok(
        {"image", "data:" + std::string(*media_type) + ";base64," + base64(content.value().content)});
  const std::string& text = content.value().content;
  // A zero byte is valid UTF-8, so it needs its own test.
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text))
    return Result<IntakeRead>::ok({"skip", "binary"});
  return Result<IntakeRead>::ok({"text", std::move(content.value().content)});
}

}  // namespace amb
