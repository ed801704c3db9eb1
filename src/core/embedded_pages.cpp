#include "core/embedded_pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "core/content_security.h"

namespace amb {
namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

const EmbeddedFile* find_file(std::string_view path) {
  const std::span<const EmbeddedFile> files = embedded_files();
  // Exact match only: no decoding or dot-segment handling, so "/../index.html" is simply unknown.
  const auto it = std::find_if(files.begin(), files.end(),
                               [&](const EmbeddedFile& file) { return file.path == path; });
  return it == files.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> decompress_embedded(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t decoded = out.size();
  // Fails when the output would not fit, so a stream longer than recorded is caught too.
  if (BrotliDecoderDecompress(file.size, file.data, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != file.raw_size) {
    return std::nullopt;
  }
  return out;
}

ServedPage serve_embedded(std::string_view path, std::string_view service_origin) {
  path = path.substr(0, path.find_first_of("?#"));
  const EmbeddedFile* file = find_file(path);
  if (file == nullptr) return {404, std::string(kTextType), "Not found\n", ""};

  std::optional<std::string> body = decompress_embedded(*file);
  if (!body) return {500, std::string(kTextType), "Damaged page data\n", ""};

  ServedPage page{200, std::string(file->content_type), std::move(*body), ""};
  if (file->content_type.starts_with("text/html")) {
    const std::string nonce = make_style_nonce();
    page.body = replace_nonce_placeholder(page.body, nonce);
    page.csp = content_security_policy(file->script_hash, nonce, service_origin);
  }
  return page;
}

}  // namespace amb
