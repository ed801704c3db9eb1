#include "platform/gtk/portal_request.h"

#include <atomic>
#include <memory>

#include "platform/freedesktop/portal_rules.h"

namespace amb {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

struct Pending {
  GDBusConnection* bus = nullptr;  // a reference
  std::function<void(const PortalAnswer&)> done;
  std::string path;  // where the Response is listened for
  guint subscription = 0;
  guint timer = 0;
  GMainContext* context = nullptr;  // a reference: the caller's thread-default context
  bool finished = false;

  ~Pending() {
    if (context) g_main_context_unref(context);
    g_object_unref(bus);
  }
};

using PendingRef = std::shared_ptr<Pending>;

// The callbacks' user data: one reference each, dropped by GLib when the callback is gone.
gpointer hold(const PendingRef& pending) { return new PendingRef(pending); }
void drop(gpointer data) { delete static_cast<PendingRef*>(data); }
PendingRef& held(gpointer data) { return *static_cast<PendingRef*>(data); }

void stop_listening(Pending& p) {
  if (p.subscription) g_dbus_connection_signal_unsubscribe(p.bus, p.subscription);
  p.subscription = 0;
  if (p.timer) {
    GSource* source = g_main_context_find_source_by_id(p.context, p.timer);
    if (source) g_source_destroy(source);
  }
  p.timer = 0;
}

void finish(const PendingRef& pending, PortalAnswer answer) {
  Pending& p = *pending;
  if (p.finished) return;
  p.finished = true;
  stop_listening(p);
  auto done = std::move(p.done);
  done(answer);
}

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  PendingRef pending = held(data);  // a copy: finishing drops the subscription's own
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  finish(pending, PortalAnswer{code, results, {}});
  g_variant_unref(results);
}

void listen(const PendingRef& pending, const std::string& path) {
  Pending& p = *pending;
  if (p.subscription) g_dbus_connection_signal_unsubscribe(p.bus, p.subscription);
  p.path = path;
  p.subscription = g_dbus_connection_signal_subscribe(
      p.bus, kPortalBusName, kRequestInterface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, hold(pending), drop);
}

void on_called(GObject* bus, GAsyncResult* result, gpointer data) {
  PendingRef pending = held(data);
  drop(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    finish(pending, PortalAnswer{kPortalCallFailed, nullptr, std::move(text)});
    return;
  }
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // Portals older than the handle_token option put the Request elsewhere.
  if (!pending->finished && handle && pending->path != handle) listen(pending, handle);
  g_variant_unref(reply);
}

std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return "ambrisa" + std::to_string(++counter);
}

}  // namespace

void portal_call(GDBusConnection* bus, const char* interface, const char* method,
                 GVariantBuilder* options, const std::function<GVariant*(GVariant*)>& make_args,
                 std::function<void(const PortalAnswer&)> done, std::chrono::milliseconds timeout) {
  auto pending = std::make_shared<Pending>();
  pending->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  pending->done = std::move(done);
  pending->context = g_main_context_ref_thread_default();

  const std::string token = next_token();
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* args = make_args(g_variant_builder_end(options));
  listen(pending, portal_request_path(g_dbus_connection_get_unique_name(bus), token));

  if (timeout.count() > 0) {
    GSource* source = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          PendingRef pending = held(data);
          pending->timer = 0;  // this source ends with the call
          // The portal may still be asking the user: take the question back.
          g_dbus_connection_call(pending->bus, kPortalBusName, pending->path.c_str(),
                                 kRequestInterface, "Close", nullptr, nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
          finish(pending, PortalAnswer{kPortalTimedOut, nullptr, "the desktop did not answer"});
          return G_SOURCE_REMOVE;
        },
        hold(pending), drop);
    pending->timer = g_source_attach(source, pending->context);
    g_source_unref(source);
  }
  g_dbus_connection_call(bus, kPortalBusName, kPortalObjectPath, interface, method, args,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_called,
                         hold(pending));
}

namespace {

unsigned version_of(GVariant* reply) {
  if (!reply) return 0;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const unsigned version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

GVariant* version_question(const char* interface) {
  return g_variant_new("(ss)", interface, "version");
}

}  // namespace

unsigned portal_interface_version(GDBusConnection* bus, const char* interface,
                                  std::chrono::milliseconds timeout) {
  return version_of(g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
      version_question(interface), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(timeout.count()), nullptr, nullptr));
}

void portal_interface_version_async(GDBusConnection* bus, const char* interface,
                                    std::chrono::milliseconds timeout,
                                    std::function<void(unsigned version)> done) {
  g_dbus_connection_call(
      bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
      version_question(interface), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(timeout.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(unsigned)>> done(
            static_cast<std::function<void(unsigned)>*>(data));
        (*done)(
            version_of(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)));
      },
      new std::function<void(unsigned)>(std::move(done)));
}

std::string dict_string(GVariant* dict, const char* key) {
  if (!dict) return {};
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (!value) return {};
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

}  // namespace amb
