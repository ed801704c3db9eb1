#include "platform/gtk/screen_photo.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

namespace amb {
namespace {

// X reports errors to one process-wide handler, which GDK owns and which ends the program on an
// error it does not expect. Errors on the photograph's own connection are noted here instead;
// everything else still goes to GDK's handler.
thread_local Display* t_connection = nullptr;
thread_local bool t_failed = false;
XErrorHandler g_previous_handler = nullptr;

int note_error(Display* display, XErrorEvent* event) {
  if (display == t_connection) {
    t_failed = true;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(note_error); });
}

struct Connection {
  Display* display;
  explicit Connection(const std::string& name) : display(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
    t_connection = display;
    t_failed = false;
  }
  ~Connection() {
    if (display) XCloseDisplay(display);
    t_connection = nullptr;
  }
};

// Maps the pages of a fresh buffer in one call instead of one page fault each.
void prefault(void* start, std::size_t length) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// A shared-memory image: the server writes the pixels straight into our memory.
struct SharedImage {
  Display* display;
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  bool attached = false;

  SharedImage(Display* d, Visual* visual, int depth, unsigned width, unsigned height) : display(d) {
    segment.shmid = -1;
    image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment, width, height);
    if (!image) return;
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (segment.shmid < 0) return;
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      segment.shmaddr = image->data = nullptr;
      return;
    }
    // The server writes every page of the segment; taking them all in one call spares a page
    // fault per page, which on some machines costs more than the copy itself. Best effort.
    prefault(segment.shmaddr, static_cast<std::size_t>(image->bytes_per_line) * height);
    segment.readOnly = False;
    attached = XShmAttach(d, &segment) && XSync(d, False) && !t_failed;
  }
  ~SharedImage() {
    if (attached) {
      XShmDetach(display, &segment);
      XSync(display, False);
    }
    if (image) {
      image->data = nullptr;  // the segment is not XDestroyImage's to free
      XDestroyImage(image);
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
  }
  bool read(Window root, int x, int y) {
    if (!attached) return false;
    return XShmGetImage(display, root, image, x, y, AllPlanes) && XSync(display, False) && !t_failed;
  }
};

struct Channel {
  unsigned long mask;
  int shift;
  int bits;
};

Channel channel(unsigned long mask) {
  return {mask, mask ? std::countr_zero(mask) : 0, std::popcount(mask)};
}

std::uint8_t level(std::uint32_t pixel, const Channel& c) {
  if (c.bits == 0) return 0;
  const std::uint32_t v = static_cast<std::uint32_t>((pixel & c.mask) >> c.shift);
  if (c.bits == 8) return static_cast<std::uint8_t>(v);
  if (c.bits > 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1u << c.bits) - 1));
}

RgbaImage to_rgba(XImage* image, unsigned width, unsigned height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  out.pixels.reserve(bytes);
  prefault(out.pixels.data(), bytes);
  out.pixels.resize(bytes);
  const Channel r = channel(image->red_mask), g = channel(image->green_mask), b = channel(image->blue_mask);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      std::endian::native == std::endian::little;
  std::uint8_t* to = out.pixels.data();
  for (unsigned y = 0; y < height; ++y) {
    const char* row = image->data + static_cast<std::size_t>(y) * image->bytes_per_line;
    for (unsigned x = 0; x < width; ++x, to += 4) {
      std::uint32_t pixel;
      if (direct)
        std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, 4);
      else
        pixel = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
      to[0] = level(pixel, r);
      to[1] = level(pixel, g);
      to[2] = level(pixel, b);
      to[3] = 255;
    }
  }
  return out;
}

}  // namespace

Result<RgbaImage> photograph_screen(const std::string& display_name, const ScreenRect& area) {
  install_error_handler();
  Connection connection(display_name);
  Display* display = connection.display;
  if (!display) return Result<RgbaImage>::fail("cannot open the display " + display_name);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, DisplayWidth(display, screen));
  const int bottom = std::min(area.y + area.height, DisplayHeight(display, screen));
  if (right <= left || bottom <= top) return Result<RgbaImage>::fail("no monitor");
  const auto width = static_cast<unsigned>(right - left), height = static_cast<unsigned>(bottom - top);
  Visual* visual = DefaultVisual(display, screen);
  if (visual->c_class != TrueColor && visual->c_class != DirectColor)
    return Result<RgbaImage>::fail("the screen's colour format is not supported");

  if (XShmQueryExtension(display)) {
    SharedImage shared(display, visual, DefaultDepth(display, screen), width, height);
    if (shared.read(root, left, top)) return Result<RgbaImage>::ok(to_rgba(shared.image, width, height));
    t_failed = false;  // fall back to the plain request
  }
  XImage* image = XGetImage(display, root, left, top, width, height, AllPlanes, ZPixmap);
  XSync(display, False);
  if (!image || t_failed) {
    if (image) XDestroyImage(image);
    return Result<RgbaImage>::fail("Get RGBA data failed");
  }
  RgbaImage photo = to_rgba(image, width, height);
  XDestroyImage(image);
  return Result<RgbaImage>::ok(std::move(photo));
}

}  // namespace amb
