// The desktop's text scale on the pages. WebKit zooms every page by it by itself (and follows its
// changes); a window of fixed size (the quick window) grows by the same factor here, so that its
// page keeps its layout, and a page that shows the screen's own pixels (the capture overlay) is
// zoomed back to one page pixel per screen pixel. Read when the first window is made and followed
// when the desktop changes it.
#include "platform/freedesktop/text_scale.h"

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

double current_text_scale() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return 1.0;
  int xft_dpi = -1;
  g_object_get(settings, "gtk-xft-dpi", &xft_dpi, nullptr);
  return text_scale(xft_dpi);
}

}  // namespace

void GtkShell::follow_text_scale() {
  if (following_text_scale_) return;
  following_text_scale_ = true;
  text_scale_ = current_text_scale();
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect(settings, "notify::gtk-xft-dpi",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       const double scale = current_text_scale();
                       if (scale == shell->text_scale_) return;
                       shell->text_scale_ = scale;
                       for (auto& [label, window] : shell->windows_)
                         shell->apply_text_scale(window.get());
                     }),
                     this);
}

void GtkShell::apply_text_scale(Window* w) {
  if (!w->follows_text_scale) {
    webkit_web_view_set_zoom_level(w->view, 1.0 / text_scale_);
    return;
  }
  if (!w->fixed_size) return;
  const int width = scaled_size(w->width, text_scale_), height = scaled_size(w->height, text_scale_);
  // Held at its size by hints rather than by being not resizable: a window that is not resizable
  // takes the size its content asks for, and a page asks for the size it has, so it would never
  // shrink again when the text gets smaller.
  gtk_window_set_resizable(w->window, TRUE);
  GdkGeometry size{};
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  gtk_window_set_geometry_hints(w->window, nullptr, &size,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
  gtk_window_resize(w->window, width, height);
}

}  // namespace amb
