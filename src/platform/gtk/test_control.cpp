/*
 * Runs a line-based JSON request channel over a unix socket, driven by the GLib main loop. A
 * connection has one request in flight: a line is read, parsed and answered, and only then is the
 * next line read, so replies come back in request order. Requests that WebKit finishes later keep
 * the connection waiting, and their callback sends the reply and starts the next read. A
 * connection ends when no further line can be read.
 */
#include "platform/gtk/test_control.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

using nlohmann::json;

// Serves any number of connections at once; their shared state is the shell, which is borrowed and
// must outlive this object.
class SocketControl final : public TestControl {
 public:
  SocketControl(GtkShell& shell, std::string path) : shell_(shell), path_(std::move(path)) {
    // A socket file left behind by an earlier run would make the bind below fail with "address in
    // use".
    g_unlink(path_.c_str());
    service_ = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
    GError* error = nullptr;
    // A failed bind is only reported, so the program runs on without a reachable channel.
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
      std::fprintf(stderr, "ambrisa: test control unavailable: %s\n", error->message);
      g_error_free(error);
    }
    g_object_unref(address);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
  }
  // Removing the path as well lets a program started in this one's place bind it again.
  ~SocketControl() override {
    g_socket_service_stop(service_);
    g_object_unref(service_);
    g_unlink(path_.c_str());
  }

 private:
  // One client's state, passed as user data through the async calls. It owns a reference to
  // `connection` and to `in`, both dropped in close(); `control` is borrowed.
  struct Connection {
    SocketControl* control;
    GSocketConnection* connection;
    GDataInputStream* in;
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* c = new Connection{static_cast<SocketControl*>(data), connection, nullptr};
    // The service drops its own reference once this handler returns, so the connection needs one
    // to stay open.
    g_object_ref(connection);
    c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    read_next(c);
    return TRUE;
  }

  // Call it once per finished request: a GIO input stream takes only one pending operation, so a
  // second read would fail.
  static void read_next(Connection* c) {
    g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c);
  }

  static void close(Connection* c) {
    g_object_unref(c->in);
    g_object_unref(c->connection);
    delete c;
  }

  static void write(Connection* c, const json& reply) {
    // dump() without an indent escapes line breaks inside strings, so the newline added here is
    // the only one and ends the reply.
    const std::string line = reply.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
  }

  static void on_line(GObject*, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish(c->in, result, &length, nullptr);
    // Null means the client has closed its end or the read failed; both end the connection.
    if (!line) {
      close(c);
      return;
    }
    json request = json::parse(line, nullptr, false);
    g_free(line);
    c->control->answer(c, request);
  }

  // Branches that reply at once fall through to the read_next() at the end. Those that start a
  // WebKit operation return early and hand `c` to its callback, which must reply and read on. For
  // example {"op":"eval","js":"1+1"} goes to the window "main" and is answered through
  // on_evaluated with ok true and value 2.
  void answer(Connection* c, const json& request) {
    const std::string op = request.value("op", "");
    const std::string label = request.value("label", "main");
    if (op == "ping") {
      write(c, {{"ok", true}});
    } else if (op == "window") {
      write(c, window_state(label));
    } else if (op == "eval") {
      WebKitWebView* view = shell_.web_view(label);
      if (!view) {
        write(c, {{"ok", false}, {"error", "no window " + label}});
      } else {
        const std::string js = request.value("js", "null");
        webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                            on_evaluated, c);
        return;  // the reply goes out when the script has run
      }
    } else if (op == "release") {
      // For the benchmarks: what part of the web processes' memory is cache. "memory_cache"
      // empties their in-memory resource caches (the disk cache stays).
      WebKitWebView* view = shell_.web_view(label);
      const std::string what = request.value("what", "");
      if (!view) {
        write(c, {{"ok", false}, {"error", "no window " + label}});
      } else if (what == "memory_cache") {
        // A time span of 0 clears entries of whatever age.
        webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(view),
                                          WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr,
                                          on_cleared, c);
        return;  // the reply goes out when the caches are empty
      } else {
        write(c, {{"ok", false}, {"error", "release what? memory_cache"}});
      }
    } else {
      write(c, {{"ok", false}, {"error", "unknown op"}});
    }
    read_next(c);
  }

  static void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    GError* error = nullptr;
    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                 &error)) {
      write(c, {{"ok", true}});
    } else {
      write(c, {{"ok", false}, {"error", error ? error->message : "failed"}});
      if (error) g_error_free(error);
    }
    read_next(c);
  }

  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
      write(c, {{"ok", false}, {"error", error ? error->message : "failed"}});
      if (error) g_error_free(error);
    } else {
      json out = nullptr;
      // Undefined has no JSON form, so the reply carries null for it, as it does when the
      // conversion gives no text.
      if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) out = json::parse(text, nullptr, false);
        g_free(text);
      }
      g_object_unref(value);
      write(c, {{"ok", true}, {"value", out}});
    }
    read_next(c);
  }

  // For an unknown label the reply holds only "exists": false; the other keys need a window to
  // read from.
  json window_state(const std::string& label) {
    json state = {{"exists", shell_.has_window(label)}};
    if (!shell_.has_window(label)) return state;
    state["visible"] = shell_.is_visible(label).value_or(false);
    state["focused"] = shell_.is_focused(label).value_or(false);
    auto url = shell_.current_url(label);
    state["url"] = url ? json(*url) : json(nullptr);
    GtkWidget* view = GTK_WIDGET(shell_.web_view(label));
    GdkWindow* gdk = gtk_widget_get_window(view);
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    GtkAllocation box;
    gtk_widget_get_allocation(view, &box);
    // Without a GdkWindow of its own the view reports its parent's, so its offset inside that is
    // added. A parent at y 50 and an allocation at y 37 give 87; a view with its own window
    // already has its origin in `y`.
    state["x"] = x + (gtk_widget_get_has_window(view) ? 0 : box.x);
    state["y"] = y + (gtk_widget_get_has_window(view) ? 0 : box.y);
    state["width"] = box.width;
    state["height"] = box.height;
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(shell_.window(label)));
    state["iconified"] = top && (gdk_window_get_state(top) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return state;
  }

  GtkShell& shell_;
  std::string path_;
  GSocketService* service_;
};

}  // namespace

std::unique_ptr<TestControl> TestControl::start_if_requested(GtkShell& shell) {
  const char* path = std::getenv("AMBRISA_TEST_CONTROL");
  // An empty value counts as not set.
  if (!path || !*path) return nullptr;
  return std::make_unique<SocketControl>(shell, path);
}

}  // namespace amb
