#include "platform/gtk/gtk_shell.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#include "core/build_config.h"
#include "core/config.h"
#include "core/embedded_pages.h"
#include "core/url.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/screen_photo.h"
#include "platform/posix/files.h"

namespace amb {

struct GtkShell::Window {
  GtkShell* shell;
  std::string label;
  std::string secret;
  GtkWindow* window;
  WebKitWebView* view;
  // Another client (the window manager moving the window, a global shortcut) holds the keyboard
  // and, for X, the focus with it until it lets go.
  bool keyboard_grabbed = false;
};

namespace {

std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  return text;
}

// Hands a bridge answer back to the page on the UI thread, whichever thread produced it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Outcome outcome;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  if (auto* value = std::get_if<nlohmann::ordered_json>(&pending->outcome)) {
    const std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* js = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, js);
    g_object_unref(js);
  } else {
    webkit_script_message_reply_return_error_message(
        pending->reply, std::get<Rejection>(pending->outcome).message.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  return G_SOURCE_REMOVE;
}

bool is_gesture_navigation(WebKitNavigationAction* action) {
  const auto type = webkit_navigation_action_get_navigation_type(action);
  return webkit_navigation_action_is_user_gesture(action) ||
         type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
}

}  // namespace

// Signal trampolines; kept together so the shell's public face stays plain C++.
struct GtkShellCallbacks {
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = w->shell;
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto sink = [reply, context](Outcome outcome) {
      // Always through the main loop: answers may come from any thread, and never re-enter
      // the web view from inside its own message callback.
      g_main_context_invoke(nullptr, deliver_reply,
                            new PendingReply{reply, context, std::move(outcome)});
    };
    BridgeCall call;
    call.reply = std::make_shared<Reply>(std::move(sink));
    const bool well_formed = jsc_value_is_object(value) &&
                             property_text(value, "secret") == w->secret;
    if (!well_formed) {
      call.reply->reject("bad message");
      return TRUE;
    }
    call.command = property_text(value, "command");
    call.args = nlohmann::json::parse(property_text(value, "args"), nullptr, false);
    if (call.args.is_discarded()) {
      call.reply->reject("bad message");
      return TRUE;
    }
    call.caller.label = w->label;
    if (const char* uri = webkit_web_view_get_uri(w->view)) call.caller.url = uri;
    if (shell->bridge_handler_)
      shell->bridge_handler_(std::move(call));
    else
      call.reply->reject("not ready");
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GtkShell* shell = w->shell;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !shell->nav_handler_) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const Initiator initiator = is_gesture_navigation(action) ? Initiator::user : Initiator::page;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      shell->nav_handler_(w->label, url, NavigationKind::new_window, initiator);
      return TRUE;
    }
    if (shell->nav_handler_(w->label, url, NavigationKind::navigate, initiator)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open and friends: never a new window; the shell's navigation rule decides.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (w->shell->nav_handler_ && uri && *uri)
      w->shell->nav_handler_(w->label, uri, NavigationKind::new_window,
                             webkit_navigation_action_is_user_gesture(action) ? Initiator::user
                                                                              : Initiator::page);
    return nullptr;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->shell->event_handler_) return FALSE;
    return w->shell->event_handler_(w->label, WindowEvent::close_requested) == EventVerdict::prevent;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->keyboard_grabbed) report_focus_lost(w);
    return FALSE;
  }

  static void report_focus_lost(GtkShell::Window* w) {
    // The window's own dialog (the page's file picker) holds the focus on its behalf: the user
    // has not left the window.
    if (has_visible_dialog(w->window)) return;
    if (w->shell->event_handler_) w->shell->event_handler_(w->label, WindowEvent::focus_lost);
  }

  // X reports a keyboard grab as a loss of focus (mode Grab or PassiveGrab), and GTK passes it
  // on as one, although the focus comes back when the grab ends: dragging the popup by its bar
  // (the window manager grabs while it moves the window) must not hide it. Only a focus that
  // really moves elsewhere counts, also when it moves while the grab lasts, which GTK does not
  // report. A filter for all windows: X sends focus events to the small child window that GDK
  // gives the focus to, not to the toplevel.
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    const auto focus = focus_change(static_cast<XEvent*>(native));
    if (!focus || focus->detail == XINotifyInferior || focus->detail > XINotifyNonlinearVirtual)
      return GDK_FILTER_CONTINUE;  // not about focus, within the window, or about the pointer
    GtkShell::Window* w = owner_of(*static_cast<GtkShell*>(data), focus->display, focus->window);
    if (!w) return GDK_FILTER_CONTINUE;
    if (focus->in) {
      w->keyboard_grabbed = false;
    } else if (focus->mode == XINotifyGrab || focus->mode == XINotifyPassiveGrab) {
      w->keyboard_grabbed = true;
    } else if (focus->mode == XINotifyWhileGrabbed && w->keyboard_grabbed) {
      w->keyboard_grabbed = false;
      // Not from inside GDK's event translation: the rule may hide this very window.
      w->shell->post([shell = w->shell, label = w->label] {
        if (auto* gone = shell->find(label)) report_focus_lost(gone);
      });
    }
    return GDK_FILTER_CONTINUE;
  }

  struct FocusChange {
    bool in;
    int mode, detail;  // XI2's values; the core protocol's are the same where both have one
    Display* display;
    ::Window window;
  };

  // GDK takes its input through XInput 2, so focus changes arrive as its generic events; the
  // core events are read too, for servers without it.
  static std::optional<FocusChange> focus_change(XEvent* event) {
    if (event->type == FocusIn || event->type == FocusOut) {
      const XFocusChangeEvent& e = event->xfocus;
      return FocusChange{event->type == FocusIn, e.mode, e.detail, e.display, e.window};
    }
    if (event->type != GenericEvent || !event->xcookie.data) return std::nullopt;
    static const int xi_opcode = [&] {
      int opcode = -1, first_event = 0, first_error = 0;
      XQueryExtension(event->xcookie.display, "XInputExtension", &opcode, &first_event, &first_error);
      return opcode;
    }();
    const int type = event->xcookie.evtype;
    if (event->xcookie.extension != xi_opcode || (type != XI_FocusIn && type != XI_FocusOut))
      return std::nullopt;
    const auto* e = static_cast<const XIFocusInEvent*>(event->xcookie.data);
    return FocusChange{type == XI_FocusIn, e->mode, e->detail, e->display, e->event};
  }

  // Our window whose toplevel is `xid` or its parent.
  static GtkShell::Window* owner_of(GtkShell& shell, Display* display, ::Window xid) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // The window may be gone already (a closed overlay); an unchecked error would end the program.
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    if (gdk_display) gdk_x11_display_error_trap_push(gdk_display);
    if (XQueryTree(display, xid, &root, &parent, &children, &count) && children) XFree(children);
    if (gdk_display) gdk_x11_display_error_trap_pop_ignored(gdk_display);
    for (auto& [label, w] : shell.windows_) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
      if (!gdk || !GDK_IS_X11_WINDOW(gdk)) continue;
      const ::Window top = GDK_WINDOW_XID(gdk);
      if (top == xid || top == parent) return w.get();
    }
    return nullptr;
  }

  static bool has_visible_dialog(GtkWindow* parent) {
    GList* toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList* it = toplevels; it && !found; it = it->next) {
      GtkWindow* window = GTK_WINDOW(it->data);
      found = gtk_window_get_transient_for(window) == parent && gtk_widget_get_visible(GTK_WIDGET(window));
    }
    g_list_free(toplevels);
    return found;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->windows_.erase(w->label);  // frees w
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    ServedPage page = serve_embedded(path ? path : "", shell->options_.service_origin);
    const gsize size = page.body.size();
    GBytes* bytes = g_bytes_new(page.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, page.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page.csp.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
    // Every load needs its own nonce.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
};

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

GtkShell::~GtkShell() {
  // Windows outlive nothing of ours: cut their signals to us before destroying them, so no
  // handler runs against a record that is already gone.
  state_keeper_.reset();
  if (focus_filter_) gdk_window_remove_filter(nullptr, GtkShellCallbacks::on_x_event, this);
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w.get());
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (app_) g_object_unref(app_);
}

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  const std::string data_dir = user_data_dir() / "web";
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) /
                                 config::kIdentifier / "web").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Keep the service login across restarts.
  webkit_cookie_manager_set_persistent_storage(
      webkit_web_context_get_cookie_manager(context_), (data_dir + "/cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  const std::string scheme(config::kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), GtkShellCallbacks::serve_page,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (!options_.dev_ca_pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(options_.dev_ca_pem.c_str(), -1, &error);
    auto origin = parse_origin(options_.service_origin);
    if (cert && origin) {
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, origin->host.c_str());
      g_object_unref(cert);
    } else if (error) {
      std::fprintf(stderr, "ambrisa: development certificate ignored: %s\n", error->message);
      g_error_free(error);
    }
  }
  return context_;
}

std::string GtkShell::resolve_url(std::string_view url) const {
  if (parse_url(url)) return std::string(url);
  return std::string(config::kAssetUrlPrefix) + std::string(url);
}

void GtkShell::create_window(const WindowSpec& spec) {
  if (find(spec.label)) throw std::runtime_error("a window labelled " + spec.label + " exists");
  if (x11_display_name_.empty()) {
    if (const char* name = gdk_display_get_name(gdk_display_get_default())) x11_display_name_ = name;
  }
  if (!focus_filter_ && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    gdk_window_add_filter(nullptr, GtkShellCallbacks::on_x_event, this);
    focus_filter_ = true;
  }
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;
  w->secret = random_secret();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, handler.c_str(), nullptr))
    throw std::runtime_error("cannot register the page bridge");
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(GtkShellCallbacks::on_bridge_message), w.get());
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(w->secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  GdkRGBA background;
  if (!spec.background.empty() && gdk_rgba_parse(&background, spec.background.c_str()))
    webkit_web_view_set_background_color(w->view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, build::kTestBuild);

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
  g_signal_connect(window, "delete-event", G_CALLBACK(GtkShellCallbacks::on_delete), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(GtkShellCallbacks::on_focus_out), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(GtkShellCallbacks::on_destroy), raw);
  windows_.emplace(spec.label, std::move(w));

  if (state_keeper_) state_keeper_->restore(spec.label, raw->window);
  gtk_widget_show(GTK_WIDGET(raw->view));
  webkit_web_view_load_uri(raw->view, resolve_url(spec.url).c_str());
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

bool GtkShell::has_window(std::string_view label) { return find(label) != nullptr; }

void GtkShell::show(std::string_view label) {
  if (auto* w = find(label)) gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkShell::hide(std::string_view label) {
  if (auto* w = find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

void GtkShell::focus(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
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
  webkit_web_view_load_uri(w->view, resolve_url(url).c_str());
  return true;
}

void GtkShell::eval(std::string_view label, std::string_view script) {
  auto* w = find(label);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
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
                   static_cast<double>(scale), gdk_monitor_is_primary(monitor) != FALSE});
  }
  return all;
}

Result<RgbaImage> GtkShell::photograph(const ScreenRect& area) {
  return photograph_screen(x11_display_name_, area);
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

void GtkShell::quit(int exit_code) {
  exit_code_ = exit_code;
  if (app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace amb
