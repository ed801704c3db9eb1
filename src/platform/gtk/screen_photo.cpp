/*
 * Turns a rectangle of the X root window into an RGBA image, or hands the work to the desktop
 * portal in a Wayland session that offers it. photograph_screen opens its connection, learns the
 * pixel layout from root_format, then lets the server write into a SharedSegment; when that is not
 * possible it asks for the pixels in an ordinary reply. Both X11 ways end in to_rgba, while the
 * portal way takes only the screen's size from the connection. The handler set by
 * on_screenshot_trouble is the one state shared between calls, and a mutex guards it.
 */
#include "platform/gtk/screen_photo.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/gtk/portal_screenshot.h"
#include "platform/freedesktop/portal_rules.h"
#include "platform/freedesktop/wayland_session.h"

// XCB rather than Xlib: every request's error comes back with its reply, on this connection
// alone, so no process-wide error handler (which the toolkit owns) is involved and the
// photograph can be taken on any thread.

namespace amb {
namespace {

// XCB hands out replies and errors as malloc memory that the caller must release with free, not
// delete. A null reply may be held too: the deleter does not run for it.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Maps the pages of a fresh buffer in one call instead of one page fault each, which on some
// machines costs more than the copy itself. Best effort.
void prefault(void* start, std::size_t length) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise wants a page-aligned start, and the buffer's neighbours are left alone, so the range
  // is rounded inwards. With 4096-byte pages, start 5000 and length 10000 give first 8192 and end
  // 12288: one page. A buffer that holds no whole page gives end <= first and is skipped.
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

struct PixelFormat {
  int bits_per_pixel = 0;
  int scanline_pad = 0;
  bool lsb_first = true;
  std::uint32_t masks[3] = {};  // red, green, blue
};

// Gives nothing when the root's pixels cannot be read as three colour masks in whole bytes, so
// to_rgba needs no checks of its own.
std::optional<PixelFormat> root_format(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  PixelFormat format;
  format.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // The depth counts the meaningful bits, not the stored ones: depth 24 commonly takes 32 bits a
  // pixel, and only this list tells.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      format.bits_per_pixel = it.data->bits_per_pixel;
      format.scanline_pad = it.data->scanline_pad;
    }
  }
  bool found = false;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem && !found;
       xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
         xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id != screen->root_visual) continue;
      // In the other visual classes a pixel is an index into a colour map or a grey level, so the
      // masks would say nothing.
      if (visual.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
          visual.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)
        return std::nullopt;
      format.masks[0] = visual.data->red_mask;
      format.masks[1] = visual.data->green_mask;
      format.masks[2] = visual.data->blue_mask;
      found = true;
      break;
    }
  }
  // A zero left from the defaults means no format matched the depth. The pad must also be positive
  // because bytes_per_line divides by it.
  const bool usable =
      found && format.scanline_pad > 0 &&
      (format.bits_per_pixel == 16 || format.bits_per_pixel == 24 || format.bits_per_pixel == 32);
  return usable ? std::optional(format) : std::nullopt;
}

// Rows are padded to a multiple of scanline_pad bits. Five pixels of 24 bits with a pad of 32: 120
// bits round up to 128, so 16 bytes.
std::size_t bytes_per_line(const PixelFormat& format, unsigned width) {
  const std::size_t bits = static_cast<std::size_t>(width) * format.bits_per_pixel;
  const std::size_t pad = static_cast<std::size_t>(format.scanline_pad);
  return (bits + pad - 1) / pad * pad / 8;
}

// One colour channel of a pixel value, scaled to 8 bits.
struct Channel {
  std::uint32_t mask;
  int shift, bits;

  // countr_zero of 0 is 32, and shifting a 32-bit value that far is undefined, so an empty mask
  // gets shift 0.
  explicit Channel(std::uint32_t m)
      : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  // Narrow channels are stretched so that their maximum becomes 255: with mask 0xF800 (shift 11, 5
  // bits), 31 gives 255 and 16 gives 16 * 255 / 31 = 131. Wider ones drop their low bits: 1023 of
  // 10 bits gives 255.
  std::uint8_t level(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits == 8) return static_cast<std::uint8_t>(v);
    if (bits == 0) return 0;
    if (bits > 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

// The server's pixels (Z format) as RGBA, alpha 255.
RgbaImage to_rgba(const std::uint8_t* data, const PixelFormat& format, unsigned width,
                  unsigned height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  // The order matters: reserve obtains the memory, prefault maps its pages, and resize then fills
  // it within that capacity, without moving it.
  out.pixels.reserve(bytes);
  prefault(out.pixels.data(), bytes);
  out.pixels.resize(bytes);
  const std::size_t stride = bytes_per_line(format, width);
  const int pixel_bytes = format.bits_per_pixel / 8;
  const Channel red(format.masks[0]), green(format.masks[1]), blue(format.masks[2]);
  // The usual case, 32 bits a pixel in this machine's byte order, reads whole words.
  const bool native_words =
      pixel_bytes == 4 && format.lsb_first == (std::endian::native == std::endian::little);
  std::uint8_t* to = out.pixels.data();
  for (unsigned y = 0; y < height; ++y) {
    const std::uint8_t* from = data + y * stride;
    for (unsigned x = 0; x < width; ++x, from += pixel_bytes, to += 4) {
      std::uint32_t pixel = 0;
      if (native_words) {
        std::memcpy(&pixel, from, 4);
      } else {
        // Builds the value byte by byte: 11 22 33 (hex) becomes 0x332211 when the least
        // significant byte comes first, else 0x112233.
        for (int i = 0; i < pixel_bytes; ++i)
          pixel |= static_cast<std::uint32_t>(from[i])
                   << (8 * (format.lsb_first ? i : pixel_bytes - 1 - i));
      }
      to[0] = red.level(pixel);
      to[1] = green.level(pixel);
      to[2] = blue.level(pixel);
      to[3] = 255;
    }
  }
  return out;
}

// A shared-memory segment the server writes the pixels straight into.
class SharedSegment {
 public:
  // Each step that fails leaves the later members at their defaults, so the destructor undoes just
  // what was done and read returns nullptr.
  SharedSegment(xcb_connection_t* connection, std::size_t size)
      : connection_(connection), size_(size) {
    shmid_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid_ < 0) return;
    void* address = shmat(shmid_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return;
    data_ = static_cast<std::uint8_t*>(address);
    prefault(data_, size);
    segment_ = xcb_generate_id(connection);
    // The checked request waits for the server's verdict; no error means attached. A server on
    // another machine, for instance, cannot reach this memory.
    attached_ = !owned(
        xcb_request_check(connection, xcb_shm_attach_checked(connection, segment_, shmid_, 0)));
  }
  // The connection must outlive this object. Without IPC_RMID the segment would stay in the system
  // even after the process ends.
  ~SharedSegment() {
    if (attached_) xcb_shm_detach(connection_, segment_);
    if (data_) shmdt(data_);
    if (shmid_ >= 0) shmctl(shmid_, IPC_RMID, nullptr);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  // The pixels of the rectangle, or nullptr when the server could not write them.
  const std::uint8_t* read(xcb_window_t root, int x, int y, unsigned width, unsigned height) {
    if (!attached_) return nullptr;
    xcb_generic_error_t* error = nullptr;
    auto reply = owned(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        &error));
    std::free(error);
    // The pointer is into the segment itself, so it is valid only while this object lives and
    // until the next read overwrites it.
    return reply && reply->size <= size_ ? data_ : nullptr;
  }

 private:
  xcb_connection_t* connection_;
  std::size_t size_;
  int shmid_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
};

struct RefusalHandler {
  std::mutex mutex;
  std::function<void(ScreenshotOutcome)> handler;
};

RefusalHandler& refusal_handler() {
  static RefusalHandler instance;
  return instance;
}

// Long enough for a desktop's own permission question, which the user may have to find first.
constexpr auto kPortalTimeout = std::chrono::seconds(20);

Result<RgbaImage> photograph_through_portal(const ScreenRect& layout, const ScreenRect& area) {
  DesktopPicture taken = portal_desktop_picture(
      [&](int width, int height) { return monitor_in_picture(width, height, layout, area); },
      kPortalTimeout);
  if (taken.outcome != ScreenshotOutcome::taken) {
    // The handler is copied under the lock and called outside it, so it may itself call
    // on_screenshot_trouble without a deadlock. It runs in addition to the result returned below.
    std::function<void(ScreenshotOutcome)> handler;
    {
      std::lock_guard lock(refusal_handler().mutex);
      handler = refusal_handler().handler;
    }
    if (handler) handler(taken.outcome);
  }
  return std::move(taken.picture);
}

// The extension data belongs to XCB's cache and must not be freed, unlike the version reply, which
// owned releases.
bool has_shm(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!extension || !extension->present) return false;
  return static_cast<bool>(
      owned(xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)));
}

}  // namespace

Result<RgbaImage> photograph_screen(const std::string& display_name, const ScreenRect& area) {
  using R = Result<RgbaImage>;
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number),
      &xcb_disconnect);
  xcb_connection_t* c = connection.get();
  // xcb_connect returns an object even when it fails, so the error has to be asked for; a null
  // check would miss it.
  if (xcb_connection_has_error(c)) return R::fail("cannot open the display " + display_name);
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto screens = xcb_setup_roots_iterator(setup);
  // The number comes from the display's name: ":0.1" gives 1, so one step is made.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return R::fail("no monitor");
  const xcb_screen_t* screen = screens.data;

  if (in_wayland_session() && portal_offers_screenshots()) {
    // XWayland's root window spans the desktop's layout, in the units our monitors are given in.
    const ScreenRect layout{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    // The setup data, and `screen` with it, dies with the connection, so the layout is copied
    // first. Closing here avoids holding the connection while the portal waits for the user.
    connection.reset();
    return photograph_through_portal(layout, area);
  }

  // The server refuses a rectangle that reaches outside the root window, hence the clipping: x
  // -100 and width 500 on a 1920-wide screen give left 0, right 400, width 400.
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, static_cast<int>(screen->width_in_pixels));
  const int bottom = std::min(area.y + area.height, static_cast<int>(screen->height_in_pixels));
  if (right <= left || bottom <= top) return R::fail("no monitor");
  const auto width = static_cast<unsigned>(right - left),
             height = static_cast<unsigned>(bottom - top);
  const auto format = root_format(setup, screen);
  if (!format) return R::fail("the screen's colour format is not supported");

  if (has_shm(c)) {
    // If the segment could not be made, attached or filled, control falls through to the plain
    // request below.
    SharedSegment segment(c, bytes_per_line(*format, width) * height);
    if (const std::uint8_t* pixels = segment.read(screen->root, left, top, width, height))
      return R::ok(to_rgba(pixels, *format, width, height));
  }
  xcb_generic_error_t* error = nullptr;
  auto image = owned(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), ~0u),
      &error));
  std::free(error);
  // to_rgba trusts the size it is given, so a shorter reply must be turned away here or it would
  // read past the end.
  if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) <
                    bytes_per_line(*format, width) * height)
    return R::fail("Get RGBA data failed");
  return R::ok(to_rgba(xcb_get_image_data(image.get()), *format, width, height));
}

// Replaces any earlier handler; an empty one turns the reports off. A call already under way may
// still run the old one from its copy.
void on_screenshot_trouble(std::function<void(ScreenshotOutcome)> handler) {
  std::lock_guard lock(refusal_handler().mutex);
  refusal_handler().handler = std::move(handler);
}

}  // namespace amb
