// Watches what the X server of $DISPLAY shows, for the benchmarks that measure pixels on the
// screen rather than what a program says it did:
//
//   screen_watch frames MS [X Y W H]
//       Takes the area's picture now as "before", prints "ready <t>" and then, for MS
//       milliseconds, a line for every change of what the area shows:
//         <t> white=<n> black=<n> dimmed=<n> same=<n> other=<n>
//       counting a grid of 48 x 27 sample points: nearly white, nearly black, the before picture
//       darkened as the capture overlay darkens it (45 % black over it), unchanged, or else.
//   screen_watch changes MS X Y W H
//       Prints "ready <t>", then the time of every change of the area's pixels for MS ms.
//
// <t> is CLOCK_MONOTONIC in milliseconds with a fraction, the clock Node's process.hrtime and
// std::chrono::steady_clock read, so a caller can set its own events beside these. The area is
// read through MIT-SHM into one shared segment, about every millisecond.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void die(const char* message) {
  std::fprintf(stderr, "screen_watch: %s\n", message);
  std::exit(2);
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// One MIT-SHM segment the server writes the area's 32-bit pixels into.
class Grabber {
 public:
  Grabber(xcb_connection_t* conn, xcb_window_t root, Area area)
      : conn_(conn), root_(root), area_(area) {
    const std::size_t size = static_cast<std::size_t>(area.width) * area.height * 4;
    shmid_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid_ < 0) die("no shared memory segment");
    data_ = static_cast<std::uint8_t*>(shmat(shmid_, nullptr, 0));
    shmctl(shmid_, IPC_RMID, nullptr);  // freed once both sides detach
    seg_ = xcb_generate_id(conn);
    xcb_shm_attach(conn, seg_, static_cast<std::uint32_t>(shmid_), 0);
  }
  ~Grabber() {
    xcb_shm_detach(conn_, seg_);
    shmdt(data_);
  }

  // BGRX bytes, rows top to bottom (the depth-24 format of Xvfb and Xorg's dummy driver).
  const std::uint8_t* grab() {
    auto cookie = xcb_shm_get_image(
        conn_, root_, static_cast<std::int16_t>(area_.x), static_cast<std::int16_t>(area_.y),
        static_cast<std::uint16_t>(area_.width), static_cast<std::uint16_t>(area_.height), ~0u,
        XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(conn_, cookie, &error);
    if (!reply) die("the server refused the picture (is the area on the screen?)");
    std::free(reply);
    return data_;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
  Area area_;
  int shmid_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
};

// Overlay dimming: 45 % black over the picture keeps 55 % of each channel. The JPEG the overlay
// shows is close to, not equal to, the pixels.
bool dimmed(int before, int after) { return std::abs(after - before * 55 / 100) <= 10; }

void frames(Grabber& grabber, Area area, double duration) {
  constexpr int kCols = 48, kRows = 27;
  std::vector<std::size_t> points;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const int x = (2 * c + 1) * area.width / (2 * kCols);
      const int y = (2 * r + 1) * area.height / (2 * kRows);
      points.push_back((static_cast<std::size_t>(y) * area.width + x) * 4);
    }
  const std::uint8_t* pixels = grabber.grab();
  std::vector<std::uint8_t> before(points.size() * 3), last(points.size() * 3);
  for (std::size_t i = 0; i < points.size(); ++i)
    std::memcpy(&before[i * 3], pixels + points[i], 3);
  last = before;
  std::printf("ready %.3f\n", now_ms());
  std::fflush(stdout);
  const double end = now_ms() + duration;
  std::vector<std::uint8_t> now(points.size() * 3);
  while (now_ms() < end) {
    pixels = grabber.grab();
    const double t = now_ms();
    for (std::size_t i = 0; i < points.size(); ++i) std::memcpy(&now[i * 3], pixels + points[i], 3);
    if (now != last) {
      int white = 0, black = 0, dark = 0, same = 0, other = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t* p = &now[i * 3];
        const std::uint8_t* b = &before[i * 3];
        if (std::memcmp(p, b, 3) == 0)
          ++same;
        else if (p[0] >= 235 && p[1] >= 235 && p[2] >= 235)
          ++white;
        else if (dimmed(b[0], p[0]) && dimmed(b[1], p[1]) && dimmed(b[2], p[2]))
          ++dark;
        else if (p[0] <= 12 && p[1] <= 12 && p[2] <= 12)
          ++black;
        else
          ++other;
      }
      std::printf("%.3f white=%d black=%d dimmed=%d same=%d other=%d\n", t, white, black, dark,
                  same, other);
      std::fflush(stdout);
      last = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void changes(Grabber& grabber, Area area, double duration) {
  const std::size_t size = static_cast<std::size_t>(area.width) * area.height * 4;
  std::vector<std::uint8_t> last(grabber.grab(), grabber.grab() + size);
  std::printf("ready %.3f\n", now_ms());
  std::fflush(stdout);
  const double end = now_ms() + duration;
  while (now_ms() < end) {
    const std::uint8_t* pixels = grabber.grab();
    const double t = now_ms();
    if (std::memcmp(pixels, last.data(), size) != 0) {
      std::memcpy(last.data(), pixels, size);
      std::printf("%.3f\n", t);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: screen_watch frames MS [X Y W H] | changes MS X Y W H");
  const std::string mode = argv[1];
  const double duration = std::atof(argv[2]);
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(conn)) die("cannot open the display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_screen_t* screen = it.data;
  if (screen->root_depth != 24) die("only depth-24 screens are read");
  Area area{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  if (argc >= 7)
    area = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
  else if (mode == "changes")
    die("changes needs an area");
  if (area.width <= 0 || area.height <= 0) die("empty area");
  Grabber grabber(conn, screen->root, area);
  if (mode == "frames")
    frames(grabber, area, duration);
  else if (mode == "changes")
    changes(grabber, area, duration);
  else
    die("the mode is frames or changes");
  xcb_disconnect(conn);
  return 0;
}
