// Where a window goes when the pointer's position cannot be trusted. Under XWayland the X server
// knows the pointer only while it is over X windows; over a native Wayland window its position
// stays where it last left an X window, which may be another monitor.
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_shell_internal.h"
#include "platform/freedesktop/wayland_session.h"

namespace amb {
namespace {

struct PointerTrack {
  bool known = false;
  int x = 0, y = 0;             // the position the last question found
  GtkWindow* focused = nullptr;  // ours, the last to take the keyboard focus (weak)
  bool hooked = false;
};

PointerTrack& track() {
  static PointerTrack instance;
  return instance;
}

gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget)) return TRUE;
  PointerTrack& t = track();
  if (t.focused) g_object_remove_weak_pointer(G_OBJECT(t.focused), reinterpret_cast<gpointer*>(&t.focused));
  t.focused = GTK_WINDOW(widget);
  g_object_add_weak_pointer(G_OBJECT(t.focused), reinterpret_cast<gpointer*>(&t.focused));
  return TRUE;  // stay hooked
}

GdkDevice* pointer_device() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Whether the pointer moved since the last reading, which it then replaces.
bool moved_since_last_reading(GdkDevice* pointer) {
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  PointerTrack& t = track();
  const bool moved = t.known && (x != t.x || y != t.y);
  t.known = true;
  t.x = x;
  t.y = y;
  return moved;
}

}  // namespace

void GtkShell::track_focus() {
  PointerTrack& t = track();
  if (t.hooked) return;
  t.hooked = true;
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in,
                             nullptr, nullptr);
  // The first reading to compare the next one with.
  if (GdkDevice* pointer = pointer_device()) moved_since_last_reading(pointer);
}

bool GtkShell::pointer_is_stale() {
  if (!in_wayland_session()) return false;
  track_focus();
  GdkDevice* pointer = pointer_device();
  if (!pointer) return true;
  // It moved since we last asked, so X11 has seen it lately; or it is over one of our windows,
  // where X11 sees it now.
  if (moved_since_last_reading(pointer)) return false;
  int x = 0, y = 0;
  return gdk_device_get_window_at_position(pointer, &x, &y) == nullptr;
}

std::optional<ScreenRect> GtkShell::last_focused_window() {
  track_focus();
  const GtkWindow* focused = track().focused;
  for (const auto& [label, w] : windows_)
    if (w->window == focused) return outer_bounds(label);
  return std::nullopt;
}

}  // namespace amb
