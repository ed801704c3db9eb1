// The minisign decoders read text from the network (a manifest's signature) and from the build
// configuration (the public key). Each input is tried twice: as that Base64 text itself, and as
// the decoded file (encoded here), so mutations also reach the lines inside without first
// breaking the outer Base64. Whatever decodes is checked against a fixed key and signature:
// only that exact key may accept the fixed signature, and only that exact signature and trusted
// comment may pass under the fixed key.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace {

// A throwaway key made for this target (its secret half was not kept) and its prehashed
// signature of kSignedFile; the same texts are in the seed corpus.
constexpr std::string_view kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzcxNzFDNjAxMTI3QkZCQwpSV1M4dnljUllCd1h4"
    "OFdrQksvT0crdFYyNGRuQk10YndKTkh2dnVKUGFSZDZvWEhNcnVZYit1RQo=";
constexpr std::string_view kSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTOHZ5Y1JZQndYeDI2"
    "NUFYemYwUEFrdTdObDB6cGhneEJDNldrY2lqR1QvQUV2VXcwMnZYRnE3bzB1Z0hpVDFhSWZBclFwVXZaUEJycjVpMlZJ"
    "U29CYm5wdWUwRld4ZlFJPQp0cnVzdGVkIGNvbW1lbnQ6IGFtYnJpc2EgMC42LjAgbGludXgteDg2XzY0CkQ2VkI2bFhJ"
    "MUpMT01LczczczJUVkZPazhSNnUvWXJvd0laUUNIZXhiMUVLcVg2OUd3YmxmZnZyczhwR05uYURFYXUzRHZQSUo5VnFw"
    "NDlhTkxubUJRPT0K";
constexpr std::string_view kSignedFile = "ambrisa fuzz release\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest of `bytes` fed to the hasher in two pieces, split at `cut`, as a download arrives.
amb::FileDigest digest_of(std::string_view bytes, std::size_t cut = 0) {
  amb::FileHasher hasher;
  cut = std::min(cut, bytes.size());
  hasher.update(bytes_of(bytes.substr(0, cut)));
  hasher.update(bytes_of(bytes.substr(cut)));
  return hasher.finish();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes).data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Fixed {
  amb::MinisignPublicKey key;
  amb::MinisignSignature signature;
  amb::FileDigest digest;
};

const Fixed& fixed() {
  static const Fixed f = [] {
    auto key = amb::decode_public_key(kPublicKey);
    auto signature = amb::decode_signature(kSignature);
    if (!key || !signature) std::abort();
    Fixed made{key.value(), signature.value(), digest_of(kSignedFile)};
    // Without this the checks below could pass by never verifying anything.
    if (amb::verify_signature(made.key, made.signature, made.digest)) std::abort();
    return made;
  }();
  return f;
}

void check_text(std::string_view text) {
  const Fixed& f = fixed();
  if (auto key = amb::decode_public_key(text)) {
    const bool accepted = !amb::verify_signature(key.value(), f.signature, f.digest);
    if (accepted && (key.value().key != f.key.key || key.value().key_id != f.key.key_id)) std::abort();
  }
  if (auto signature = amb::decode_signature(text)) {
    const amb::MinisignSignature& s = signature.value();
    const bool accepted = !amb::verify_signature(f.key, s, f.digest);
    if (accepted && (s.signature != f.signature.signature ||
                     s.trusted_comment != f.signature.trusted_comment ||
                     s.global_signature != f.signature.global_signature))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_text(input);
  check_text(base64(input));

  // Hashing in pieces must not depend on where a piece ends.
  if (size > 0 && digest_of(input, data[0]) != digest_of(input)) std::abort();
  return 0;
}
