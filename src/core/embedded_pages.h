// The built web pages compiled into the program, and how one is answered for a request.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace amb {

struct EmbeddedFile {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // with charset
  const unsigned char* data;      // Brotli-compressed bytes
  std::size_t size;               // compressed size
  std::size_t raw_size;           // size after decompression
  std::string_view script_hash;   // Base64 SHA-256 of the page's script; empty for scripts
};

// Defined by the source that tools/embed-pages generates from the built pages.
std::span<const EmbeddedFile> embedded_files();

struct ServedPage {
  int status;
  std::string content_type;
  std::string body;
  std::string csp;  // empty unless html
};

// The file's bytes, or nullopt when they are corrupt or do not have the recorded size.
std::optional<std::string> decompress_embedded(const EmbeddedFile& file);

// Looks the address's path up ("/index.html"; query and fragment ignored; "/" is not a page),
// decompresses it, and for an HTML page builds the policy with the page's script hash and a
// fresh nonce and puts that nonce into the page. An unknown path answers 404 with a short text
// body; a decompression failure answers 500.
ServedPage serve_embedded(std::string_view path, std::string_view service_origin);

}  // namespace amb
