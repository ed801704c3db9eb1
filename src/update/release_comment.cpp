#include "update/release_comment.h"

#include "update/endpoint.h"
#include "update/update_errors.h"

namespace amb {

std::string release_comment(std::string_view version) {
  return "ambrisa " + std::string(version) + " " + std::string(kPlatformKey);
}

std::optional<std::string> check_release_comment(std::string_view trusted_comment,
                                                 std::string_view version) {
  if (trusted_comment == release_comment(version)) return std::nullopt;
  return std::string(update_error::kCommentOtherVersion) + std::string(trusted_comment);
}

}  // namespace amb
