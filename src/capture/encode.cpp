#include "capture/encode.h"

#include <png.h>
#include <sodium.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

namespace amb {
namespace {

struct TjHandle {
  tjhandle handle = tjInitCompress();
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
};

// libpng reports errors through longjmp; the message is kept here for the answer.
struct PngWrite {
  EncodedBytes out;
  std::size_t max_bytes = SIZE_MAX;
  bool too_large = false;
  std::string error;
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<PngWrite*>(png_get_io_ptr(png));
  if (target->out.size() + length > target->max_bytes) {
    target->too_large = true;
    png_error(png, "the PNG is larger than its limit");
  }
  target->out.insert(target->out.end(), data, data + length);
}

void png_fail(png_structp png, png_const_charp message) {
  auto* target = static_cast<PngWrite*>(png_get_error_ptr(png));
  target->error = message ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

}  // namespace

Result<EncodedBytes> encode_jpeg(const RgbaImage& image, int quality) {
  if (!image.consistent() || image.width == 0 || image.height == 0)
    return Result<EncodedBytes>::fail("the picture's pixel buffer is damaged");
  if (image.width > 65535 || image.height > 65535)
    return Result<EncodedBytes>::fail("the picture is too large for JPEG");
  TjHandle tj;
  if (!tj.handle) return Result<EncodedBytes>::fail("cannot start the JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // 4:2:0 subsampling: small and fast, and what every viewer expects of a baseline JPEG.
  const int rc =
      tjCompress2(tj.handle, image.pixels.data(), static_cast<int>(image.width), 0,
                  static_cast<int>(image.height), TJPF_RGBX, &jpeg, &size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    std::string error = tjGetErrorStr2(tj.handle);
    tjFree(jpeg);
    return Result<EncodedBytes>::fail(error);
  }
  EncodedBytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return Result<EncodedBytes>::ok(std::move(bytes));
}

Result<std::optional<EncodedBytes>> encode_png(const RgbaImage& image, std::size_t max_bytes) {
  using R = Result<std::optional<EncodedBytes>>;
  if (!image.consistent() || image.width == 0 || image.height == 0)
    return R::fail("the picture's pixel buffer is damaged");
  PngWrite target;
  target.max_bytes = max_bytes;
  target.out.reserve(std::min(image.pixels.size() / 4, max_bytes));
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, png_fail, png_ignore_warning);
  if (!png) return R::fail("cannot start the PNG encoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return R::fail("cannot start the PNG encoder");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (target.too_large) return R::ok(std::nullopt);
    return R::fail(target.error.empty() ? "PNG encoding failed" : target.error);
  }
  png_set_write_fn(png, &target, png_write_bytes, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t row = 0; row < image.height; ++row)
    png_write_row(png, image.pixels.data() + row * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return R::ok(std::move(target.out));
}

std::string data_url(std::string_view media_type, const EncodedBytes& bytes) {
  std::string url = "data:";
  url += media_type;
  url += ";base64,";
  const std::size_t prefix = url.size();
  const std::size_t encoded =
      sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);  // counts the NUL
  url.resize(prefix + encoded);
  sodium_bin2base64(url.data() + prefix, encoded, bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  url.resize(prefix + encoded - 1);
  return url;
}

Result<std::string> overlay_picture(const RgbaImage& photo) {
  auto jpeg = encode_jpeg(photo, kOverlayJpegQuality);
  if (!jpeg) return Result<std::string>::fail(jpeg.error());
  return Result<std::string>::ok(data_url("image/jpeg", jpeg.value()));
}

Result<std::string> region_picture(const RgbaImage& region) {
  auto png = encode_png(region, kMaxRegionPngBytes);
  if (!png) return Result<std::string>::fail(png.error());
  if (png.value()) return Result<std::string>::ok(data_url("image/png", *png.value()));
  auto jpeg = encode_jpeg(region, kRegionJpegQuality);
  if (!jpeg) return Result<std::string>::fail(jpeg.error());
  return Result<std::string>::ok(data_url("image/jpeg", jpeg.value()));
}

}  // namespace amb
