/*
 * Checks the encoders by decoding their output with independent library calls and comparing it
 * with the source picture. Synthetic pictures go in, a data URL comes out, and the helpers here
 * undo first the base64 and then the PNG or JPEG. Smooth gradients serve where pixels are
 * compared, noise where the size of the file matters. Region pictures are PNG until they grow too
 * large and then JPEG; the overlay picture is JPEG.
 */
#include "capture/encode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <random>

namespace amb {
namespace {

// Red grows across, green grows down, and alpha alternates between 40 and 255, so swapped axes,
// swapped channels or lost alpha all show. For a width of 64 the last column has red 63 * 255 / 64
// = 251.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(),
                          {std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height), 90,
                           std::uint8_t(x % 2 ? 255 : 40)});
  return image;
}

RgbaImage noise(std::uint32_t width, std::uint32_t height) {
  // Widening before the multiplication keeps the byte count from wrapping in 32 bits.
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // A fixed seed gives the same bytes on each run, so sizes measured from this picture are
  // repeatable.
  std::mt19937 random(7);
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
  return image;
}

// The checks are EXPECT and not ASSERT because ASSERT returns without a value and does not compile
// in a function that returns one.
EncodedBytes from_data_url(const std::string& url, const std::string& media) {
  const std::string prefix = "data:" + media + ";base64,";
  // rfind with position 0 tests for a prefix; the message is cut to 40 characters as the URL can
  // be megabytes long.
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
  // Base64 decodes to about three quarters of its length, so this is more than enough; the resize
  // below cuts it to what was written.
  EncodedBytes bytes(url.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), url.data() + prefix.size(),
                              url.size() - prefix.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

RgbaImage decode_png(const EncodedBytes& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  // Has to come before the next assignment, which replaces the format found in the file with the
  // one wanted for the output.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE is computed from the format, so the buffer can only be sized once RGBA is set.
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
  return out;
}

RgbaImage decode_jpeg(const EncodedBytes& bytes) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  // The header is read first because the output buffer needs the dimensions.
  EXPECT_EQ(tjDecompressHeader3(tj, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace), 0);
  RgbaImage out{std::uint32_t(width), std::uint32_t(height), std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  EXPECT_EQ(tjDecompress2(tj, bytes.data(), bytes.size(), out.pixels.data(), width, 0, height, TJPF_RGBA, 0), 0);
  tjDestroy(tj);
  return out;
}

// Baseline (SOF0) rather than progressive or extended.
bool is_baseline_jpeg(const EncodedBytes& bytes) {
  // Starts after the two-byte start marker and lets the first frame marker decide: C0 is baseline,
  // C1 extended, C2 progressive. With no such marker the answer is false.
  for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) return bytes[i + 1] == 0xC0;
  return false;
}

// Every fourth byte is alpha and is skipped, as JPEG carries none. The second picture is indexed
// by the size of the first, so callers must compare dimensions beforehand.
int largest_colour_difference(const RgbaImage& a, const RgbaImage& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
}

TEST(CaptureEncoding, PngKeepsEveryPixelAndItsAlpha) {
  const RgbaImage image = gradient(64, 48);
  auto url = region_picture(image);
  ASSERT_TRUE(url);
  const RgbaImage back = decode_png(from_data_url(url.value(), "image/png"));
  EXPECT_EQ(back.width, 64u);
  EXPECT_EQ(back.height, 48u);
  EXPECT_EQ(back.pixels, image.pixels);
}

TEST(CaptureEncoding, OverlayJpegIsBaselineAndCloseToThePhotograph) {
  RgbaImage image = gradient(320, 200);
  // Start 3 and step 4 touch the alpha bytes alone and make the picture opaque.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  auto url = overlay_picture(image);
  ASSERT_TRUE(url);
  const EncodedBytes jpeg = from_data_url(url.value(), "image/jpeg");
  EXPECT_TRUE(is_baseline_jpeg(jpeg));
  const RgbaImage back = decode_jpeg(jpeg);
  ASSERT_EQ(back.width, 320u);
  ASSERT_EQ(back.height, 200u);
  // JPEG is lossy, so a difference of up to 12 out of 255 per channel is accepted.
  EXPECT_LE(largest_colour_difference(back, image), 12);
}

// The result has two layers: the outer one says whether encoding worked, the inner one whether the
// file fitted the limit. Measuring the size first and passing it back in tests the boundary to the
// byte.
TEST(CaptureEncoding, APngExactlyAtItsLimitIsKeptOneByteOverIsNot) {
  const RgbaImage image = noise(300, 200);
  auto whole = encode_png(image);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole.value());
  const std::size_t size = whole.value()->size();
  auto at_limit = encode_png(image, size);
  ASSERT_TRUE(at_limit);
  ASSERT_TRUE(at_limit.value());
  EXPECT_EQ(*at_limit.value(), *whole.value());
  auto over = encode_png(image, size - 1);
  ASSERT_TRUE(over);  // not an error: the caller falls back to JPEG
  EXPECT_FALSE(over.value());
}

TEST(CaptureEncoding, RegionsWhosePngIsTooLargeTravelAsJpeg) {
  // Noise does not compress: 1100 x 1000 RGBA makes a PNG of about 4.4 MB.
  const RgbaImage image = noise(1100, 1000);
  auto url = region_picture(image);
  ASSERT_TRUE(url);
  const EncodedBytes jpeg = from_data_url(url.value(), "image/jpeg");
  EXPECT_TRUE(is_baseline_jpeg(jpeg));
  // The full width shows that the fallback changes the format and does not shrink the picture.
  EXPECT_EQ(decode_jpeg(jpeg).width, 1100u);

  // The same noise, smaller, stays PNG.
  auto small = region_picture(noise(500, 500));
  ASSERT_TRUE(small);
  EXPECT_EQ(small.value().rfind("data:image/png;base64,", 0), 0u);
}

TEST(CaptureEncoding, DamagedPicturesAreRefusedWithAText) {
  RgbaImage damaged = gradient(10, 10);
  // A 10 x 10 picture needs 400 bytes; with 10 an encoder that trusted the dimensions would read
  // past the end.
  damaged.pixels.resize(10);
  for (auto result : {encode_png(damaged), encode_png(RgbaImage{})}) {
    EXPECT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
  auto jpeg = encode_jpeg(damaged, 82);
  EXPECT_FALSE(jpeg);
  EXPECT_FALSE(jpeg.error().empty());
}

TEST(CaptureEncoding, DataUrlIsStandardBase64WithPadding) {
  EXPECT_EQ(data_url("image/png", {}), "data:image/png;base64,");
  // The two bytes give the bit groups 62, 63 and 60, that is "+", "/" and "8", the two characters
  // in which the URL-safe alphabet differs included.
  EXPECT_EQ(data_url("image/png", {0xfb, 0xff}), "data:image/png;base64,+/8=");
  EXPECT_EQ(data_url("image/jpeg", {'a', 'b', 'c', 'd'}), "data:image/jpeg;base64,YWJjZA==");
}

}  // namespace
}  // namespace amb
