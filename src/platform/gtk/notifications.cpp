// Desktop notifications through org.freedesktop.Notifications on the session bus, asked without
// waiting: the server is another program, and one that hangs must not hold up our windows. Each
// notification is two calls, the server's capabilities and then Notify, each answered later on
// the main loop.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

using BusRef = std::unique_ptr<GDBusConnection, Unref>;

// One notification on its way, with a reference to the bus it goes out on.
struct Outgoing {
  BusRef bus;
  std::string summary;
  std::string body;
};

// The reply of a call, or nullptr after writing why there is none.
GVariant* finish(GObject* bus, GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    std::fprintf(stderr, "ambrisa: notification not shown: %s\n", error->message);
    g_error_free(error);
  }
  return reply;
}

bool takes_markup(GVariant* capabilities_reply) {
  GVariantIter* caps = nullptr;
  g_variant_get(capabilities_reply, "(as)", &caps);
  bool markup = false;
  const char* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(caps);
  return markup;
}

void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer) {
  if (GVariant* reply = finish(bus, result)) g_variant_unref(reply);
}

void send_notify(std::unique_ptr<Outgoing> note, bool markup) {
  std::string body = std::move(note->body);
  // A server that reads markup in the body would drop a "<" or an "&" of the page's text.
  if (markup) {
    char* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  const std::string name(config::kProductName);
  const std::string id(config::kIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  // Lets the desktop show our name and icon from the installed desktop entry.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  GVariant* parameters =
      g_variant_new("(susss@as@a{sv}i)", name.c_str(), 0u,
                    id.c_str(),  // the icon installed in the user's icon theme under our name
                    note->summary.c_str(), body.c_str(), g_variant_new_strv(nullptr, 0),
                    g_variant_builder_end(&hints), -1);
  g_dbus_connection_call(note->bus.get(), kBusName, kObjectPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_notify_reply, nullptr);
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Outgoing> note(static_cast<Outgoing*>(data));
  GVariant* reply = finish(bus, result);
  if (!reply) return;
  const bool markup = takes_markup(reply);
  g_variant_unref(reply);
  send_notify(std::move(note), markup);
}

}  // namespace

bool GtkShell::notify(std::string_view title, std::string_view body) {
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
  if (!bus) return false;
  auto* note = new Outgoing{BusRef(G_DBUS_CONNECTION(g_object_ref(bus))), std::string(title),
                            std::string(body)};
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_capabilities, note);
  return true;
}

}  // namespace amb
