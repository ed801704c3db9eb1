#include "platform/gtk/portal_screenshot.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/gtk/portal_request.h"

namespace amb {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";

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
  if (gdk_pixbuf_get_bits_per_sample(p) != 8 || (channels != 3 && channels != 4))
    return R::fail("the desktop's screenshot has a colour format we cannot read");
  const auto cut = part(width, height);
  if (!cut) return R::fail("no monitor");
  const guint8* pixels = gdk_pixbuf_read_pixels(p);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(cut->width);
  out.height = static_cast<std::uint32_t>(cut->height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  std::uint8_t* to = out.pixels.data();
  for (int y = cut->y; y < cut->y + cut->height; ++y) {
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
  std::call_once(asked, [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    offered = portal_interface_version(bus, kInterface, std::chrono::milliseconds(3000)) > 0;
    g_object_unref(bus);
  });
  return offered;
}

DesktopPicture portal_desktop_picture(const PicturePart& part, std::chrono::milliseconds timeout) {
  DesktopPicture result;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    result.picture = Result<RgbaImage>::fail("no session bus for the desktop portal");
    return result;
  }
  // This thread's own loop: the answer must not wait for the UI thread, nor disturb it.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool answered = false;
  PortalAnswer answer;
  std::string uri;
  GVariantBuilder* options = g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  portal_call(
      bus, kInterface, "Screenshot", options,
      [](GVariant* opts) { return g_variant_new("(s@a{sv})", "", opts); },
      [&](const PortalAnswer& a) {
        answered = true;
        answer.code = a.code;
        answer.error = a.error;
        uri = dict_string(a.results, "uri");
      },
      timeout);
  g_variant_builder_unref(options);
  while (!answered) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  // Callbacks still queued there (a late reply) only drop their references.
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_unref(context);
  g_object_unref(bus);

  if (answer.code == kPortalCallFailed) {
    result.picture = Result<RgbaImage>::fail("the desktop took no screenshot: " + answer.error);
    return result;
  }
  // A desktop that asks the user shows its question only to the focused program, which we are
  // not while the screen is photographed: no answer in time is as good as a refusal.
  if (answer.code != 0) {
    result.denied = true;
    result.picture = Result<RgbaImage>::fail("the desktop does not allow screenshots");
    return result;
  }
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) {
    result.picture = Result<RgbaImage>::fail("the desktop's screenshot is not a local file: " + uri);
    return result;
  }
  const std::string file = path;
  g_free(path);
  result.picture = read_part(file, part);
  g_remove(file.c_str());
  return result;
}

}  // namespace amb
