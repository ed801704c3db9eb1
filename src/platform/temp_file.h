// A file only this user can read, created under a fresh name and removed when dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace amb {

class PrivateTempFile {
 public:
  // Creates "<folder>/<prefix>XXXXXX" with mode 0600.
  static Result<PrivateTempFile> create(const std::filesystem::path& folder,
                                        const std::string& prefix);
  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  ~PrivateTempFile();

  // Appends; the system's text on failure.
  std::optional<std::string> write(std::span<const std::uint8_t> bytes);
  // Closes the file; it stays until this object goes.
  std::optional<std::string> finish();
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempFile(NativeHandle fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  NativeHandle fd_ = kNoHandle;
  std::filesystem::path path_;
};

}  // namespace amb
