/*
 * Fetches a picture of the desktop through the portal and cuts one rectangle out of it. The
 * calling worker posts the request to the default main context and sleeps on a condition variable
 * shared by all requests. The portal's callback there fills an Answer under the same mutex and
 * wakes the worker, which maps the code to an outcome, turns the URI into a path, copies the
 * pixels and may delete the file. Quitting sets a flag under that mutex, so sleeping workers
 * return without an answer.
 */
#include "platform/gtk/portal_screenshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/gtk/portal_request.h"

namespace amb {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";

// Lets the unique_ptr in read_part drop its pixbuf reference on every return path, the early
// failures included.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

Result<RgbaImage> read_part(const std::string& path, const PicturePart& part) {
  using R = Result<RgbaImage>;
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, Unref> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
  if (!pixbuf) {
    std::string text = "the desktop's screenshot cannot be read: ";
    text += error ? error->message : path;
    if (error) g_error_free(error);
    return R::fail(text);
  }
  GdkPixbuf* p = pixbuf.get();
  const int width = gdk_pixbuf_get_width(p), height = gdk_pixbuf_get_height(p);
  const int channels = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
  // The copy loop reads one byte per colour and steps by 3 or 4 bytes a pixel, so any other layout
  // would be misread.
  if (gdk_pixbuf_get_bits_per_sample(p) != 8 || (channels != 3 && channels != 4))
    return R::fail("the desktop's screenshot has a colour format we cannot read");
  // The rectangle must lie within width by height: the loop below indexes the pixels from it
  // without further checks.
  const auto cut = part(width, height);
  if (!cut) return R::fail("no monitor");
  // Borrowed from the pixbuf, not copied, so it is valid only while `pixbuf` lives.
  const guint8* pixels = gdk_pixbuf_read_pixels(p);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(cut->width);
  out.height = static_cast<std::uint32_t>(cut->height);
  // Widened before multiplying: 40000 by 40000 pixels take 6.4 billion bytes, more than 32 bits
  // hold.
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  std::uint8_t* to = out.pixels.data();
  for (int y = cut->y; y < cut->y + cut->height; ++y) {
    // Rows may be padded, so they are stepped by stride, not by width times channels. With stride
    // 11520 and 3 channels, a cut at x 1920, y 1 starts at byte 11520 + 5760 = 17280.
    const guint8* from = pixels + static_cast<std::size_t>(y) * stride +
                         static_cast<std::size_t>(cut->x) * channels;
    for (int x = 0; x < cut->width; ++x, from += channels, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;  // as an X11 photograph: the overlay shows it on black
    }
  }
  return R::ok(std::move(out));
}

}  // namespace

bool portal_offers_screenshots() {
  static std::once_flag asked;
  static bool offered = false;
  // Callers arriving meanwhile wait for the first one's probe, which may take up to 3 seconds. A
  // missing bus or a timeout is remembered as "no" too.
  std::call_once(asked, [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    offered = portal_interface_version(bus, kInterface, std::chrono::milliseconds(3000)) > 0;
    g_object_unref(bus);
  });
  return offered;
}

namespace {

// The waits in progress, so that quitting can end them all.
struct Waits {
  // Guards `abandoned` and also the fields of each Answer, which have no lock of their own.
  std::mutex mutex;
  // Shared by all waits: one answer wakes every worker, and each checks its own Answer before
  // going on.
  std::condition_variable changed;
  bool abandoned = false;
};

Waits& waits() {
  static Waits instance;
  return instance;
}

// One request's answer, shared between the waiting worker and the UI thread's callback, which
// may come after the worker has given up.
struct Answer {
  // Needed apart from `code`, whose initial value is also a genuine failure code.
  bool answered = false;
  unsigned code = kPortalCallFailed;
  std::string error;
  std::string uri;
};

// Linux stamps files from this coarse clock, which lags the precise one by up to a tick. With a
// precise request time of 10.003 s, a file made just afterwards could be stamped 10.000 s and look
// older than the request.
std::int64_t coarse_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t ns_of(const statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The file as lstat sees it, with its birth where the file system records one.
std::optional<ScreenshotFile> file_facts(const std::string& path) {
  // A symbolic link is described as itself and so gives regular = false, although the g_file_test
  // in portal_desktop_picture follows links.
  struct statx facts {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_CTIME | STATX_BTIME,
            &facts) != 0)
    return std::nullopt;
  ScreenshotFile file;
  file.regular = S_ISREG(facts.stx_mode);
  file.changed_ns = ns_of(facts.stx_ctime);
  if (facts.stx_mask & STATX_BTIME) file.born_ns = ns_of(facts.stx_btime);
  return file;
}

}  // namespace

void abandon_portal_screenshots() {
  Waits& w = waits();
  {
    // Set under the lock so that a worker between testing the flag and falling asleep cannot miss
    // the wake-up.
    std::lock_guard lock(w.mutex);
    w.abandoned = true;
  }
  w.changed.notify_all();
}

// On the UI thread this would block the very loop that has to deliver the answer.
DesktopPicture portal_desktop_picture(const PicturePart& part, std::chrono::milliseconds timeout) {
  DesktopPicture result;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    result.picture = Result<RgbaImage>::fail("no session bus for the desktop portal");
    return result;
  }
  auto answer = std::make_shared<Answer>();
  // Taken before the request is posted, so a file made for it cannot carry an earlier stamp.
  const std::int64_t requested_ns = coarse_now_ns();
  struct Ask {
    GDBusConnection* bus;
    std::shared_ptr<Answer> answer;
    std::chrono::milliseconds timeout;
  };
  // On the UI thread's loop, which keeps running after this worker stops waiting.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* ask = static_cast<Ask*>(data);
        GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(options, "{sv}", "modal", g_variant_new_boolean(FALSE));
        g_variant_builder_add(options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        portal_call(
            ask->bus, kInterface, "Screenshot", options,
            [](GVariant* opts) { return g_variant_new("(s@a{sv})", "", opts); },
            [answer = ask->answer](const PortalAnswer& a) {
              {
                std::lock_guard lock(waits().mutex);
                answer->answered = true;
                answer->code = a.code;
                answer->error = a.error;
                answer->uri = dict_string(a.results, "uri");
              }
              waits().changed.notify_all();
            },
            ask->timeout);
        // portal_call has used up the builder's contents; this releases the builder itself,
        // allocated above.
        g_variant_builder_unref(options);
        return G_SOURCE_REMOVE;
      },
      new Ask{bus, answer, timeout},
      [](gpointer data) {
        // Runs once the posted function is finished with. The Answer outlives Ask through the copy
        // held by the portal callback.
        auto* ask = static_cast<Ask*>(data);
        g_object_unref(ask->bus);
        delete ask;
      });

  Answer got;
  {
    Waits& w = waits();
    std::unique_lock lock(w.mutex);
    // The portal's own timer answers at `timeout`; this bound only covers a UI loop that no
    // longer runs the timer.
    w.changed.wait_for(lock, timeout + std::chrono::seconds(2),
                       [&] { return answer->answered || w.abandoned; });
    // The answer is tested before the flag, so one that arrived just as the program quits is still
    // used.
    if (!answer->answered) {
      result.picture = Result<RgbaImage>::fail(w.abandoned ? "the program is quitting"
                                                           : "the desktop did not answer");
      // Quitting is no failure of the desktop's: nothing to tell the user.
      result.outcome = w.abandoned ? ScreenshotOutcome::taken : ScreenshotOutcome::failed;
      return result;
    }
    // Copied while locked, so the rest runs without holding up other requests.
    got = *answer;
  }

  // Covers both the failed call (1000) and the timeout (1001); the portal's own codes, such as 2,
  // lie below and are reported by number.
  const bool no_answer = got.code >= kPortalCallFailed;
  result.outcome = screenshot_outcome(got.code, no_answer);
  if (result.outcome == ScreenshotOutcome::refused) {
    result.picture = Result<RgbaImage>::fail("the desktop does not allow screenshots");
    return result;
  }
  if (result.outcome == ScreenshotOutcome::failed) {
    result.picture = Result<RgbaImage>::fail(
        "the desktop took no screenshot: " +
        (no_answer ? got.error : "it answered " + std::to_string(got.code)));
    return result;
  }
  gchar* path = g_filename_from_uri(got.uri.c_str(), nullptr, nullptr);
  if (!path) {
    result.picture =
        Result<RgbaImage>::fail("the desktop's screenshot is not a local file: " + got.uri);
    return result;
  }
  const std::string file = path;
  g_free(path);
  // Never a device or a pipe, which would block or do something on reading.
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
    result.picture =
        Result<RgbaImage>::fail("the desktop's screenshot is not a regular file: " + file);
    return result;
  }
  // Read before the removal below, which does not depend on whether the reading succeeded.
  result.picture = read_part(file, part);
  const auto facts = file_facts(file);
  if (facts && screenshot_file_removable(*facts, requested_ns)) g_remove(file.c_str());
  return result;
}

}  // namespace amb
