#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update/update_errors.h"

namespace amb {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";

// Strict standard Base64 (padding required); nullopt on any stray character.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a decoded file, without line ends; a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

}  // namespace

Result<MinisignPublicKey> decode_public_key(std::string_view text) {
  const auto fail = [] {
    return Result<MinisignPublicKey>::fail(std::string(update_error::kBadPublicKey));
  };
  const auto file = from_base64(text);
  if (!file) return fail();
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail();
  const auto raw = from_base64(lines[1]);
  MinisignPublicKey key;
  if (!raw || raw->size() != 2 + key.key_id.size() + key.key.size() ||
      as_text(*raw).substr(0, 2) != kKeyAlgorithm)
    return fail();
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 2 + key.key_id.size());
  return Result<MinisignPublicKey>::ok(key);
}

Result<MinisignSignature> decode_signature(std::string_view text) {
  const auto fail = [](std::string_view why) {
    return Result<MinisignSignature>::fail(std::string(why));
  };
  const auto file = from_base64(text);
  if (!file) return fail(update_error::kBadSignature);
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return fail(update_error::kBadSignature);

  MinisignSignature sig;
  const auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + sig.key_id.size() + sig.signature.size())
    return fail(update_error::kBadSignature);
  const std::string_view algorithm = as_text(*raw).substr(0, 2);
  if (algorithm == kLegacyAlgorithm) return fail(update_error::kLegacySignature);
  if (algorithm != kPrehashedAlgorithm) return fail(update_error::kBadSignature);
  copy_into(sig.key_id, raw->data() + 2);
  copy_into(sig.signature, raw->data() + 2 + sig.key_id.size());

  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = from_base64(lines[3]);
  if (!global || global->size() != sig.global_signature.size())
    return fail(update_error::kBadSignature);
  copy_into(sig.global_signature, global->data());
  return Result<MinisignSignature>::ok(std::move(sig));
}

FileHasher::FileHasher() {
  if (sodium_init() < 0) std::abort();  // libsodium cannot run on this machine at all
  crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void FileHasher::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
}

FileDigest FileHasher::finish() {
  FileDigest digest;
  crypto_generichash_blake2b_final(&state_, digest.data(), digest.size());
  return digest;
}

std::optional<std::string> verify_signature(const MinisignPublicKey& key,
                                            const MinisignSignature& signature,
                                            const FileDigest& digest) {
  if (sodium_init() < 0) return std::string(update_error::kSignatureMismatch);
  if (signature.key_id != key.key_id) return std::string(update_error::kOtherKey);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0)
    return std::string(update_error::kSignatureMismatch);

  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::string(update_error::kCommentMismatch);
  return std::nullopt;
}

}  // namespace amb
