// The content-security policy of embedded pages and the per-load style nonce it names.
#pragma once

#include <string>
#include <string_view>

namespace amb {

// 16 random bytes, standard Base64 (24 characters, no newline). A fresh one for every load, so
// a page's markup cannot predict the nonce its styles need.
std::string make_style_nonce();

// The policy sent with an embedded HTML page: its one script by hash, its styles by nonce, and
// network access only to the page's own origin and the service.
std::string content_security_policy(std::string_view script_hash_b64, std::string_view nonce,
                                    std::string_view service_origin);

// Every occurrence of config::kStyleNoncePlaceholder in the page replaced by the nonce.
std::string replace_nonce_placeholder(std::string_view html, std::string_view nonce);

}  // namespace amb
