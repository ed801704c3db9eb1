// Minisign public keys and signatures, checked with libsodium (Ed25519 over the BLAKE2b-512 of
// the signed file). Only the prehashed kind is accepted: the legacy kind signs the raw bytes,
// which would make a large download wait in memory before it could be checked.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

using KeyId = std::array<std::uint8_t, 8>;
using FileDigest = std::array<std::uint8_t, crypto_generichash_blake2b_BYTES_MAX>;

struct MinisignPublicKey {
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct MinisignSignature {
  KeyId key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;  // over the file's BLAKE2b-512
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;  // over signature + comment
};

// `text`: the Base64 of a whole public-key file (comment line, then the key line).
Result<MinisignPublicKey> decode_public_key(std::string_view text);

// `text`: the Base64 of a whole signature file. A legacy signature is refused here.
Result<MinisignSignature> decode_signature(std::string_view text);

// BLAKE2b-512 fed piece by piece, so a file can be hashed while it streams in.
class FileHasher {
 public:
  FileHasher();
  void update(std::span<const std::uint8_t> bytes);
  FileDigest finish();

 private:
  crypto_generichash_blake2b_state state_;
};

// nullopt when the signature was made by `key` over the file with `digest` and its trusted
// comment is intact; else the reason.
std::optional<std::string> verify_signature(const MinisignPublicKey& key,
                                            const MinisignSignature& signature,
                                            const FileDigest& digest);

}  // namespace amb
