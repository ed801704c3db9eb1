#include "platform/gtk/window_state_keeper.h"

#include <cstdio>
#include <memory>

#include "platform/files.h"

namespace amb {

struct WindowStateKeeper::Tracked {
  WindowStateKeeper* keeper;
  std::string label;
  GtkWindow* window;
};

WindowStateKeeper::WindowStateKeeper(std::filesystem::path file) : file_(std::move(file)) {
  if (auto text = read_file(file_)) windows_ = parse_window_states(*text);
}

WindowStateKeeper::~WindowStateKeeper() {
  if (timer_) g_source_remove(timer_);
  for (const auto& t : tracked_) g_signal_handlers_disconnect_by_data(t->window, t.get());
}

std::optional<bool> WindowStateKeeper::restore(std::string_view label, GtkWindow* window) {
  if (!keeps_window_state(label)) return std::nullopt;
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const SavedWindow& w = it->second;
  gtk_window_set_default_size(window, w.width, w.height);
  // Only move onto a place that a monitor still shows, so an unplugged screen never hides it.
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (w.x + 40 < area.x + area.width && w.x + w.width > area.x + 40 && w.y >= area.y - 10 &&
        w.y + 40 < area.y + area.height) {
      gtk_window_move(window, w.x, w.y);
      break;
    }
  }
  gtk_window_set_decorated(window, w.decorated);
  if (w.maximized) gtk_window_maximize(window);
  if (w.fullscreen) gtk_window_fullscreen(window);
  return w.visible;
}

void WindowStateKeeper::track(std::string_view label, GtkWindow* window) {
  if (!keeps_window_state(label)) return;
  auto tracked = std::make_unique<Tracked>(Tracked{this, std::string(label), window});
  Tracked* t = tracked.get();
  tracked_.push_back(std::move(tracked));
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), t);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), t);
  g_signal_connect(window, "show", G_CALLBACK(on_visibility), t);
  g_signal_connect(window, "hide", G_CALLBACK(on_visibility), t);
}

void WindowStateKeeper::capture(const std::string& label, GtkWindow* window) {
  SavedWindow& w = windows_[label];
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  w.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  w.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  w.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  w.decorated = gtk_window_get_decorated(window);
  // Keep the normal geometry while maximised or full screen, so leaving that state later
  // returns to the size the user chose.
  if (!w.maximized && !w.fullscreen && w.visible) {
    gtk_window_get_position(window, &w.x, &w.y);
    gtk_window_get_size(window, &w.width, &w.height);
  } else if (w.width <= 0 || w.height <= 0) {
    gtk_window_get_size(window, &w.width, &w.height);
  }
}

void WindowStateKeeper::schedule_save() {
  if (timer_) return;
  timer_ = g_timeout_add(400, on_timer, this);
}

gboolean WindowStateKeeper::on_timer(gpointer self) {
  auto* keeper = static_cast<WindowStateKeeper*>(self);
  keeper->timer_ = 0;
  keeper->save_now();
  return G_SOURCE_REMOVE;
}

void WindowStateKeeper::save_now() {
  for (const auto& t : tracked_) capture(t->label, t->window);
  if (auto error = write_file_atomically(file_, serialize_window_states(windows_)))
    std::fprintf(stderr, "ambrisa: window state not saved: %s\n", error->c_str());
}

gboolean WindowStateKeeper::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Tracked*>(data)->keeper->schedule_save();
  return FALSE;
}

gboolean WindowStateKeeper::on_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<Tracked*>(data)->keeper->schedule_save();
  return FALSE;
}

void WindowStateKeeper::on_visibility(GtkWidget*, gpointer data) {
  static_cast<Tracked*>(data)->keeper->schedule_save();
}

}  // namespace amb
