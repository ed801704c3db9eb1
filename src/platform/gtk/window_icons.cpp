#include "platform/gtk/window_icons.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "core/embedded_icons.h"

namespace amb {

void set_default_window_icons() {
  GList* pictures = nullptr;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    // Static bytes: the stream reads them in place and frees nothing.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(icon.png, static_cast<gssize>(icon.png_size), nullptr);
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (!picture) {
      std::fprintf(stderr, "ambrisa: icon of %d pixels not loaded: %s\n", icon.size,
                   error->message);
      g_error_free(error);
      continue;
    }
    pictures = g_list_append(pictures, picture);
  }
  // The window manager picks the size it shows from the whole list.
  gtk_window_set_default_icon_list(pictures);
  g_list_free_full(pictures, g_object_unref);
}

}  // namespace amb
