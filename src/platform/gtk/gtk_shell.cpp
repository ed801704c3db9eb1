#include "platform/gtk/gtk_shell.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <stdexcept>

#include "core/build_config.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/gtk_shell_internal.h"

namespace amb {

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

GtkShell::~GtkShell() {
  // Windows outlive nothing of ours: cut their signals to us before destroying them, so no
  // handler runs against a record that is already gone.
  state_keeper_.reset();
  if (focus_filter_) gdk_window_remove_filter(nullptr, GtkShellCallbacks::on_x_event, this);
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view),
                                         w.get());
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (app_) g_object_unref(app_);
}

void GtkShell::create_window(const WindowSpec& spec) {
  if (find(spec.label)) throw std::runtime_error("a window labelled " + spec.label + " exists");
  if (x11_display_name_.empty()) {
    if (const char* name = gdk_display_get_name(gdk_display_get_default()))
      x11_display_name_ = name;
  }
  if (!focus_filter_ && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    gdk_window_add_filter(nullptr, GtkShellCallbacks::on_x_event, this);
    focus_filter_ = true;
  }
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;
  w->page_serial = ++pages_made_;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, handler.c_str(), nullptr))
    throw std::runtime_error("cannot register the page bridge");
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(GtkShellCallbacks::on_bridge_message), w.get());
  GtkShellCallbacks::renew_bridge_script(w.get(), content);

  // Our own pages share one web process: a view related to another runs in its process. With
  // the Computer window open, that took 35 MiB less than a process each (bench/side-by-side.sh),
  // and the window finds its process running. The first such window starts the process; it
  // lives on for as long as any view uses it.
  w->web_process = spec.web_process;
  w->follows_text_scale = spec.follows_text_scale;
  w->fixed_size = !spec.resizable;
  w->width = spec.width;
  w->height = spec.height;
  WebKitWebView* related = nullptr;
  if (spec.web_process == WebProcess::shared_by_own_pages) {
    for (const auto& [label, other] : windows_) {
      if (other->web_process == WebProcess::shared_by_own_pages) {
        related = other->view;
        break;
      }
    }
  }
  // A related view takes its context from the other one and may not name it too. It takes its
  // settings too: pages with settings objects of their own in one process crash it (WebKit 2.50,
  // on a page's first load and on a link followed in the Computer window). Every window sets
  // the same values below.
  w->view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content, "settings", webkit_web_view_get_settings(related), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA background;
  if (!spec.background.empty() && gdk_rgba_parse(&background, spec.background.c_str()))
    webkit_web_view_set_background_color(w->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  // No page opens a window (GtkShellCallbacks::on_create answers none); WebKit's pop-up blocker
  // would keep the script-opened links that the navigation rule decides from reaching it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, build::kTestBuild);
  // A page brought back from the back-forward cache would carry the bridge secret of its first
  // life, which the window no longer takes; it loads afresh instead.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Pages are drawn without GPU compositing. Measured with bench/side-by-side.sh on the chat
  // page: the program and its web processes took about 85 MiB less at idle (PSS 345 -> 260 MiB;
  // the chat page's process alone 150 -> 70), and scrolling a long conversation was smoother
  // (longest time between two frames 89 -> 29 ms), the compositor's layers costing more than they
  // saved on pages like ours.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_application_window_new(app_);
  if (!window) throw std::runtime_error("cannot create the window " + spec.label);
  w->window = GTK_WINDOW(window);
  gtk_window_set_title(w->window, spec.title.c_str());
  gtk_window_set_default_size(w->window, spec.width, spec.height);
  // A window that cannot be resized takes the size its content asks for, not the default size.
  if (spec.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
  else
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
  gtk_window_set_resizable(w->window, spec.resizable);
  gtk_window_set_decorated(w->window, spec.frame == Frame::decorated);
  gtk_window_set_skip_taskbar_hint(w->window, spec.taskbar == Taskbar::skipped);
  gtk_window_set_keep_above(w->window, spec.stacking == Stacking::always_on_top);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

  Window* raw = w.get();
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(GtkShellCallbacks::on_decide_policy), raw);
  g_signal_connect(w->view, "create", G_CALLBACK(GtkShellCallbacks::on_create), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(GtkShellCallbacks::on_load_changed), raw);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(GtkShellCallbacks::on_load_failed), raw);
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(GtkShellCallbacks::on_web_process_terminated), raw);
  if (spec.file_drop == FileDrop::native) GtkShellCallbacks::take_file_drops(raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(GtkShellCallbacks::on_delete), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(GtkShellCallbacks::on_focus_out), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(GtkShellCallbacks::on_destroy), raw);
  windows_.emplace(spec.label, std::move(w));

  follow_text_scale();
  apply_text_scale(raw);
  if (state_keeper_) state_keeper_->restore(spec.label, raw->window);
  gtk_widget_show(GTK_WIDGET(raw->view));
  if (spec.load_delay.count() > 0) {
    raw->pending_url = resolve_url(spec.url);
    raw->pending_load = g_timeout_add(
        static_cast<guint>(spec.load_delay.count()),
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Window*>(data);
          w->pending_load = 0;  // this source ends with the call
          GtkShellCallbacks::load_now(w);
          return G_SOURCE_REMOVE;
        },
        raw);
  } else {
    webkit_web_view_load_uri(raw->view, resolve_url(spec.url).c_str());
  }
  if (state_keeper_) state_keeper_->track(spec.label, raw->window);
  // A start with "--hidden" never shows a window, whatever visibility was saved.
  if (spec.visible) {
    gtk_widget_show(window);
    gtk_window_present(raw->window);
  }
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

GtkWindow* GtkShell::window(std::string_view label) {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

void GtkShell::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::quit(int exit_code) {
  exit_code_ = exit_code;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace amb
