// A picture the window paints itself in place of its page (the capture overlay's photograph). A
// new web view shows its theme's background and then its page's own until the page has loaded
// and drawn what it is for, which takes a new web process a good part of a second. Painted
// natively, the picture is on the screen with the window's first frame; the page loads and draws
// beneath it unseen, and takes its place once it says it shows the same.
//
// Meanwhile the keys too go to a page that may not be there yet. Someone who sees the picture
// and presses Escape to leave means it as they would on the page, but a page that has not loaded
// drops the key: the window stayed up until a second Escape, and whatever that one was meant for
// (the capture's popup, come back, to go again) never heard it. So while the backdrop shows,
// Escape asks to close the window, as the window manager's close key does.
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// The picture as a cairo surface (0x00RRGGBB words), darkened once here rather than on every
// frame it is painted in.
cairo_surface_t* backdrop_surface(const RgbaImage& picture, double dim) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  // What black of alpha `dim` laid over a pixel leaves of it, in 256ths.
  const auto keep =
      static_cast<std::uint32_t>(std::lround((1.0 - std::clamp(dim, 0.0, 1.0)) * 256));
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* from = picture.pixels.data() + std::size_t{y} * picture.width * 4;
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    // Two channels at a time: red and blue each keep their byte of a 32-bit word apart.
    for (std::uint32_t x = 0; x < picture.width; ++x, from += 4) {
      std::uint32_t rgba;
      std::memcpy(&rgba, from, 4);  // 0xAABBGGRR on the little-endian machines we build for
      const std::uint32_t red_blue = (rgba & 0x00FF00FF) * keep >> 8 & 0x00FF00FF;
      const std::uint32_t green = (rgba & 0x0000FF00) * keep >> 8 & 0x0000FF00;
      row[x] = (red_blue & 0xFF) << 16 | green | red_blue >> 16;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

gboolean GtkShellCallbacks::on_draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (!w->backdrop) return FALSE;
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  cairo_surface_t* picture = w->backdrop.get();
  cairo_save(cr);
  // The picture has the monitor's device pixels; the window is measured in logical ones.
  cairo_scale(cr, static_cast<double>(box.width) / cairo_image_surface_get_width(picture),
              static_cast<double>(box.height) / cairo_image_surface_get_height(picture));
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void GtkShell::set_backdrop(std::string_view label, const RgbaImage& picture, double dim) {
  auto* w = find(label);
  if (!w || !picture.consistent() || picture.width == 0 || picture.height == 0) return;
  cairo_surface_t* surface = backdrop_surface(picture, dim);
  if (!surface) return;
  const bool first = !w->backdrop;
  w->backdrop.reset(surface, cairo_surface_destroy);
  // After the window has drawn itself and its page: over them.
  if (first) {
    g_signal_connect_after(w->window, "draw", G_CALLBACK(GtkShellCallbacks::on_draw_backdrop), w);
    // Before the window hands the key to its web view.
    auto on_key = +[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
      auto* under = static_cast<Window*>(data);
      if (!under->backdrop || event->keyval != GDK_KEY_Escape) return FALSE;
      gtk_window_close(under->window);  // from the loop, as a delete event
      return TRUE;
    };
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key), w);
  }
  gtk_widget_queue_draw(GTK_WIDGET(w->window));
}

void GtkShell::drop_backdrop(std::string_view label) {
  auto* w = find(label);
  if (!w || !w->backdrop) return;
  w->backdrop.reset();
  gtk_widget_queue_draw(GTK_WIDGET(w->window));
}

}  // namespace amb
