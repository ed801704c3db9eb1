// The updater's own error texts. They reach the user only on standard error, after
// "ambrisa: update check failed: " or "ambrisa: update failed: ".
#pragma once

#include <string_view>

namespace amb::update_error {

// Manifest.
inline constexpr std::string_view kManifestNotObject = "the manifest is not a JSON object";
inline constexpr std::string_view kManifestNoVersion = "the manifest has no version text";
inline constexpr std::string_view kManifestBadVersion = "not a semantic version: ";
inline constexpr std::string_view kManifestBadField = "the manifest has a field of the wrong type";
inline constexpr std::string_view kNoPlatformRecord = "the manifest has no url and signature for ";

// Requests.
inline constexpr std::string_view kCheckStatus = "Update check failed with status: ";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kTooLarge = "the answer is too large";
// Followed by the limit, "512 MiB".
inline constexpr std::string_view kDownloadTooLarge = "the download is larger than ";
inline constexpr std::string_view kCancelled = "cancelled";

// Signature.
inline constexpr std::string_view kBadPublicKey = "the public key is not a minisign public key";
inline constexpr std::string_view kBadSignature = "the signature is not a minisign signature";
inline constexpr std::string_view kLegacySignature =
    "the signature is of the legacy kind, which is not accepted";
inline constexpr std::string_view kOtherKey = "the signature was made with another key";
inline constexpr std::string_view kSignatureMismatch = "the signature does not match the download";
inline constexpr std::string_view kCommentMismatch =
    "the signature does not match its trusted comment";
// Followed by the trusted comment: a signed older release offered under a newer version.
inline constexpr std::string_view kCommentOtherVersion =
    "the signature names another release than the manifest's version: ";

// Installation.
inline constexpr std::string_view kUnpackFailed = "the release archive could not be unpacked: ";
inline constexpr std::string_view kNoProgram = "the release archive holds no program";
// What makes an archive unsafe to unpack, each followed by the entry's name; they come after
// kUnpackFailed.
inline constexpr std::string_view kAbsoluteName = "it names an absolute path: ";
inline constexpr std::string_view kNameLeaves = "a name leaves its folder: ";
inline constexpr std::string_view kLinkLeaves = "a link points outside the release: ";
inline constexpr std::string_view kHardLinkLeaves =
    "a hard link names no earlier file of the release: ";
inline constexpr std::string_view kUnsafeEntryKind = "an entry is not a file, folder or link: ";
inline constexpr std::string_view kUnreadableName = "an entry has no readable name";
// Followed by the reason.
inline constexpr std::string_view kCannotStart = "the new program cannot start: ";
inline constexpr std::string_view kNotAProgram = "it is not a program for this machine";
inline constexpr std::string_view kRestartFailed = "the new program could not be started: ";
inline constexpr std::string_view kRollBackFailed =
    "; the previous version could not be restored: ";

}  // namespace amb::update_error
