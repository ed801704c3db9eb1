#include "core/content_security.h"

#include <sodium.h>

#include <stdexcept>

#include "core/config.h"

namespace amb {

std::string make_style_nonce() {
  // sodium_init() is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char b64[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::string content_security_policy(std::string_view script_hash_b64, std::string_view nonce,
                                    std::string_view service_origin) {
  std::string policy;
  policy.append("default-src 'self'; script-src 'self' 'sha256-").append(script_hash_b64);
  policy.append("'; style-src 'self' 'unsafe-inline' 'nonce-").append(nonce);
  policy.append("'; img-src 'self' data: blob:; connect-src 'self' ").append(service_origin);
  policy.append("; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  return policy;
}

std::string replace_nonce_placeholder(std::string_view html, std::string_view nonce) {
  const std::string_view placeholder = config::kStyleNoncePlaceholder;
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (std::size_t at = html.find(placeholder); at != std::string_view::npos;
       at = html.find(placeholder, from)) {
    out.append(html.substr(from, at - from)).append(nonce);
    from = at + placeholder.size();
  }
  out.append(html.substr(from));
  return out;
}

}  // namespace amb
