// Window operations by label, the window events the core hears of, and the screen (pointer,
// monitors, photograph).
#include <gdk/gdkx.h>

#include <cstdio>
#include <memory>

#include "platform/gtk/gtk_shell_internal.h"
#include "platform/gtk/screen_photo.h"

namespace amb {

gboolean GtkShellCallbacks::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (!w->shell->event_handler_) return FALSE;
  return w->shell->event_handler_(w->label, WindowEvent::close_requested) == EventVerdict::prevent;
}

gboolean GtkShellCallbacks::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  if (!w->keyboard_grabbed) report_focus_lost(w);
  return FALSE;
}

void GtkShellCallbacks::report_focus_lost(GtkShell::Window* w) {
  // The window's own dialog (the page's file picker) holds the focus on its behalf: the user
  // has not left the window.
  if (has_visible_dialog(w->window)) return;
  if (w->shell->event_handler_) w->shell->event_handler_(w->label, WindowEvent::focus_lost);
}

bool GtkShellCallbacks::has_visible_dialog(GtkWindow* parent) {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* it = toplevels; it && !found; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    found = gtk_window_get_transient_for(window) == parent &&
            gtk_widget_get_visible(GTK_WIDGET(window));
  }
  g_list_free(toplevels);
  return found;
}

void GtkShellCallbacks::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  w->shell->windows_.erase(w->label);  // frees w
}

void GtkShellCallbacks::drop_waiting_load(GtkShell::Window* w) {
  if (w->pending_load) g_source_remove(w->pending_load);
  w->pending_load = 0;
  w->pending_url.clear();
}

void GtkShellCallbacks::load_now(GtkShell::Window* w) {
  if (w->pending_url.empty()) return;
  const std::string url = w->pending_url;
  drop_waiting_load(w);
  w->first_load = true;
  webkit_web_view_load_uri(w->view, url.c_str());
}

bool GtkShellCallbacks::hold_until_loaded(GtkShell::Window* w, bool focus) {
  load_now(w);
  if (!w->first_load) return false;
  w->show_when_loaded = true;
  w->focus_when_loaded = w->focus_when_loaded || focus;
  return true;
}

void GtkShellCallbacks::first_load_done(GtkShell::Window* w) {
  if (!w->first_load) return;
  w->first_load = false;
  if (!w->show_when_loaded) return;
  const bool focus = w->focus_when_loaded;
  w->show_when_loaded = w->focus_when_loaded = false;
  gtk_widget_show(GTK_WIDGET(w->window));
  if (focus) w->shell->focus(w->label);
}

bool GtkShell::has_window(std::string_view label) { return find(label) != nullptr; }

void GtkShell::show(std::string_view label) {
  auto* w = find(label);
  if (!w || GtkShellCallbacks::hold_until_loaded(w, false)) return;
  gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::hide(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  w->show_when_loaded = w->focus_when_loaded = false;
  gtk_widget_hide(GTK_WIDGET(w->window));
}

void GtkShell::focus(std::string_view label) {
  auto* w = find(label);
  if (!w || GtkShellCallbacks::hold_until_loaded(w, true)) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  // A real server timestamp, so the window manager's focus-stealing rules let it through.
  guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(w->window, time);
}

void GtkShell::unminimize(std::string_view label) {
  if (auto* w = find(label)) gtk_window_deiconify(w->window);
}

std::optional<bool> GtkShell::is_visible(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(w->window));
}

std::optional<bool> GtkShell::is_focused(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return gtk_window_is_active(w->window) != FALSE;
}

std::optional<std::string> GtkShell::current_url(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

bool GtkShell::navigate(std::string_view label, std::string_view url) {
  auto* w = find(label);
  if (!w) return false;
  GtkShellCallbacks::drop_waiting_load(w);  // this load takes the waiting one's place
  webkit_web_view_load_uri(w->view, resolve_url(url).c_str());
  return true;
}

void GtkShell::eval(std::string_view label, std::string_view script) {
  auto* w = find(label);
  if (!w) return;
  // A hook is meant for one page; whatever else the window shows now never hears it.
  if (hook_gate_ && !(w->committed_url && hook_gate_(w->label, *w->committed_url))) return;
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::eval_then(std::string_view label, std::string_view script,
                         std::function<void()> done) {
  auto* w = find(label);
  if (!w || (hook_gate_ && !(w->committed_url && hook_gate_(w->label, *w->committed_url)))) {
    done();
    return;
  }
  // GIO calls back exactly once, also when the view goes away or the script fails.
  webkit_web_view_evaluate_javascript(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        (*finished)();
      },
      new std::function<void()>(std::move(done)));
}

void GtkShell::call_then(std::string_view label, std::string_view function_body,
                         std::string_view text, std::function<void()> done) {
  auto* w = find(label);
  if (!w || (hook_gate_ && !(w->committed_url && hook_gate_(w->label, *w->committed_url)))) {
    done();
    return;
  }
  // A GVariant string is UTF-8 without NUL (GLib aborts on anything else); callers send JSON.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::fprintf(stderr, "ambrisa: data for the %s window is not UTF-8 text; not sent\n",
                 w->label.c_str());
    done();
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "text",
                        g_variant_new_take_string(g_strndup(text.data(), text.size())));
  const std::string body(function_body);
  // Held here: the view does not take the floating reference, which would leak every batch.
  GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), static_cast<gssize>(body.size()), held, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        (*finished)();
      },
      new std::function<void()>(std::move(done)));
  g_variant_unref(held);
}

void GtkShell::start_drag(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w->window, 1, x, y, gtk_get_current_event_time());
}

std::optional<ScreenRect> GtkShell::outer_bounds(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(w->window);
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkRectangle box;
  if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && gtk_widget_get_mapped(widget)) {
    gdk_window_get_frame_extents(gdk, &box);
  } else {
    // Hidden: where it will appear, at the size it will have.
    gtk_window_get_position(w->window, &box.x, &box.y);
    gtk_window_get_size(w->window, &box.width, &box.height);
  }
  return ScreenRect{box.x * scale, box.y * scale, box.width * scale, box.height * scale};
}

void GtkShell::move_window(std::string_view label, int x, int y) {
  auto* w = find(label);
  if (!w) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  // On a hidden window GTK keeps the position and hands it to the window manager at mapping.
  gtk_window_move(w->window, x / scale, y / scale);
}

void GtkShell::resize_window(std::string_view label, int width, int height) {
  auto* w = find(label);
  if (!w || width <= 0 || height <= 0) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  // A window the user cannot resize keeps the size its content asks for.
  if (!gtk_window_get_resizable(w->window))
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width / scale, height / scale);
  gtk_window_resize(w->window, width / scale, height / scale);
}

void GtkShell::show_plain_message(std::string_view label, std::string_view text) {
  auto* w = find(label);
  if (!w) return;
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  const std::string html =
      std::string("<!doctype html><meta charset=utf-8>"
                  "<meta http-equiv=Content-Security-Policy content=\"default-src 'none'; "
                  "style-src 'unsafe-inline'\">"
                  "<body style=\"margin:0;display:grid;place-items:center;height:100vh;"
                  "background:#0a0b0b;color:#ece9e2;font:15px/1.6 sans-serif;text-align:center\">"
                  "<p style=\"max-width:420px;padding:24px\">") +
      escaped + "</p>";
  g_free(escaped);
  webkit_web_view_load_html(w->view, html.c_str(), "about:blank");
}

void GtkShell::close_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  g_signal_handlers_disconnect_by_data(w->window, w.get());
  g_signal_handlers_disconnect_by_data(w->view, w.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
  gtk_widget_hide(GTK_WIDGET(w->window));
  // The close may come from a call of this window's own page; destroying its web view inside
  // that call would pull the page out from under it, so the destruction waits for the loop.
  GtkWidget* window = GTK_WIDGET(w->window);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      window, nullptr);
}

Result<ScreenPoint> GtkShell::pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Result<ScreenPoint>::fail("the mouse pointer cannot be read");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK answers in logical pixels; on X11 its global scale turns them into the device's.
  const int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y));
  return Result<ScreenPoint>::ok({x * scale, y * scale});
}

std::vector<MonitorInfo> GtkShell::monitors() {
  std::vector<MonitorInfo> all;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return all;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    all.push_back({{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                   static_cast<double>(scale),
                   gdk_monitor_is_primary(monitor) != FALSE});
  }
  return all;
}

Result<RgbaImage> GtkShell::photograph(const ScreenRect& area) {
  return photograph_screen(x11_display_name_, area);
}

}  // namespace amb
