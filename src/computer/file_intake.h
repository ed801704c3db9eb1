// Reading a file the user handed to the Computer window for the page: a picture as a data URL,
// a text as itself, anything too large or not text as a reason to skip it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

inline constexpr std::uintmax_t kPictureReadLimit = 8388608;  // 8 MiB
inline constexpr std::uintmax_t kTextReadLimit = 524288;      // 512 KiB

namespace intake_text {
inline constexpr std::string_view kNotDropped = "not dropped";
inline constexpr std::string_view kNotAFile = "not a file";
inline constexpr std::string_view kNotAFolder = "not a folder";
}  // namespace intake_text

struct IntakeRead {
  std::string kind;  // "image", "text" or "skip"
  std::string data;  // the data URL, the text, or "big" / "binary"
};

// Standard Base64 with "=" padding.
std::string base64(std::string_view bytes);

// What the page gets for the file at `path` (links followed). Fails with "not a file" for
// anything but a regular file, or with the system's text when it cannot be read. Never waits for
// a writer and never reads more than the limit and one byte: a file that turns out larger than
// its limit while it is read is "big" too.
Result<IntakeRead> read_for_intake(const std::filesystem::path& path);

}  // namespace amb
