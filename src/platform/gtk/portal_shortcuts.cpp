#include "platform/gtk/portal_shortcuts.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>

#include "platform/gtk/portal_request.h"
#include "platform/posix/portal_rules.h"

namespace amb {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// Fixed, so that a desktop recognises our session across starts and keeps the user's keys.
constexpr const char* kSessionToken = "ambrisa_shortcuts";
constexpr auto kProbeTimeout = std::chrono::milliseconds(3000);

struct Session {
  GDBusConnection* bus = nullptr;  // a reference
  std::vector<PortalShortcut> shortcuts;
  std::function<void(std::string)> failed;
  std::string handle;  // the session's object path
  guint activated = 0, changed = 0;
  bool bound = false;

  ~Session() {
    if (activated) g_dbus_connection_signal_unsubscribe(bus, activated);
    if (changed) g_dbus_connection_signal_unsubscribe(bus, changed);
    g_object_unref(bus);
  }
};

using SessionRef = std::shared_ptr<Session>;

// Our shortcuts as the portal takes them: a(sa{sv}) with description and preferred trigger.
GVariant* shortcut_list(const std::vector<PortalShortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const PortalShortcut& shortcut : shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(shortcut.spec.description.c_str()));
    if (auto trigger = portal_trigger(shortcut.spec.accelerator))
      g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                            g_variant_new_string(trigger->c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", shortcut.spec.id.c_str(),
                          g_variant_builder_end(&props));
  }
  return g_variant_builder_end(&list);
}

// Tells each shortcut the keys the desktop lists for it; returns how many of ours it lists.
std::size_t report_bound(Session& session, GVariant* list) {
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return 0;
  std::set<std::string> seen;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_loop(&iter, "(&s@a{sv})", &id, &props)) {
    for (PortalShortcut& shortcut : session.shortcuts) {
      if (shortcut.spec.id != id) continue;
      seen.insert(id);
      if (shortcut.on_bound) shortcut.on_bound(dict_string(props, "trigger_description"));
    }
  }
  return seen.size();
}

void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, gpointer data) {
  auto& session = **static_cast<SessionRef*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* handle = nullptr;
  const gchar* id = nullptr;
  guint64 timestamp = 0;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &handle, &id, &timestamp, &options);
  // The desktop's leave to take the focus: our windows are X11 ones, which take it from the
  // startup notification id.
  const std::string token = dict_string(options, "activation_token");
  g_variant_unref(options);
  if (session.handle != handle) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!token.empty() && display && GDK_IS_X11_DISPLAY(display))
    gdk_x11_display_set_startup_notification_id(display, token.c_str());
  for (PortalShortcut& shortcut : session.shortcuts)
    if (shortcut.spec.id == id && shortcut.on_press) shortcut.on_press();
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto& session = **static_cast<SessionRef*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  const gchar* handle = nullptr;
  GVariant* list = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv}))", &handle, &list);
  if (session.handle == handle) report_bound(session, list);
  g_variant_unref(list);
}

guint subscribe(const SessionRef& session, const char* member, GDBusSignalCallback callback) {
  return g_dbus_connection_signal_subscribe(
      session->bus, kPortalBusName, kInterface, member, kPortalObjectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, callback, new SessionRef(session),
      [](gpointer data) { delete static_cast<SessionRef*>(data); });
}

std::string refusal(const char* step, const PortalAnswer& answer) {
  if (answer.code >= kPortalCallFailed) return std::string(step) + ": " + answer.error;
  if (answer.code == 1) return std::string(step) + ": the user declined";
  return std::string(step) + ": the desktop refused (response " + std::to_string(answer.code) +
         ")";
}

GVariantBuilder* options_builder() {
  return g_variant_builder_new(G_VARIANT_TYPE_VARDICT);
}

void bind(const SessionRef& session) {
  GVariantBuilder* options = options_builder();
  portal_call(
      session->bus, kInterface, "BindShortcuts", options,
      [&session](GVariant* opts) {
        return g_variant_new("(o@a(sa{sv})s@a{sv})", session->handle.c_str(),
                             shortcut_list(session->shortcuts), "", opts);
      },
      [session](const PortalAnswer& answer) {
        if (answer.code != 0) return session->failed(refusal("binding the shortcuts", answer));
        GVariant* list = g_variant_lookup_value(answer.results, "shortcuts", nullptr);
        report_bound(*session, list);
        if (list) g_variant_unref(list);
      });
  g_variant_builder_unref(options);
}

// A desktop that took our shortcuts from the session's options (and would answer BindShortcuts
// by opening its settings) already lists them all; any other gets them bound.
void list_or_bind(const SessionRef& session) {
  GVariantBuilder* options = options_builder();
  portal_call(
      session->bus, kInterface, "ListShortcuts", options,
      [&session](GVariant* opts) {
        return g_variant_new("(o@a{sv})", session->handle.c_str(), opts);
      },
      [session](const PortalAnswer& answer) {
        GVariant* list =
            answer.code == 0 ? g_variant_lookup_value(answer.results, "shortcuts", nullptr)
                             : nullptr;
        const std::size_t listed = list ? report_bound(*session, list) : 0;
        if (list) g_variant_unref(list);
        if (listed < session->shortcuts.size()) bind(session);
      });
  g_variant_builder_unref(options);
}

// The member `key` of an answer's a{sv} for the pure rules; nullopt when it has none.
std::optional<PortalValue> answer_value(GVariant* dict, const char* key) {
  GVariant* value = dict ? g_variant_lookup_value(dict, key, nullptr) : nullptr;
  if (!value) return std::nullopt;
  PortalValue member{g_variant_get_type_string(value), {}};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE))
    member.text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return member;
}

std::string own_cgroup() {
  std::ifstream file("/proc/self/cgroup");
  std::string line, last;
  while (std::getline(file, line)) last = line;
  return last;
}

// The scope name desktop launchers give a program they start: app-<id>-<pid>.scope, with the
// id's dashes escaped as systemd escapes them.
std::string scope_name(const std::string& app_id) {
  std::string escaped;
  for (char c : app_id) escaped += c == '-' ? std::string("\\x2d") : std::string(1, c);
  return "app-" + escaped + "-" + std::to_string(getpid()) + ".scope";
}

void move_into_scope(GDBusConnection* bus, const std::string& app_id, std::function<void()> then) {
  const std::string cgroup = own_cgroup();
  const std::size_t slash = cgroup.rfind('/');
  const std::string unit = slash == std::string::npos ? cgroup : cgroup.substr(slash + 1);
  if (unit.starts_with("app-") && unit.ends_with(".scope")) return then();

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
  GVariantBuilder pids;
  g_variant_builder_init(&pids, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&pids, "u", static_cast<guint32>(getpid()));
  g_variant_builder_add(&properties, "(sv)", "PIDs", g_variant_builder_end(&pids));
  g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
  auto* boxed = new std::function<void()>(std::move(then));
  g_dbus_connection_call(
      bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
      "org.freedesktop.systemd1.Manager", "StartTransientUnit",
      g_variant_new("(ss@a(sv)@a(sa(sv)))", scope_name(app_id).c_str(), "fail",
                    g_variant_builder_end(&properties),
                    g_variant_new_array(G_VARIANT_TYPE("(sa(sv))"), nullptr, 0)),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        // No user systemd (a bare session): the portal then knows us by no id, which older
        // portals accept.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
        (*then)();
      },
      boxed);
}

}  // namespace

bool portal_offers_shortcuts(GDBusConnection* bus) {
  return portal_interface_version(bus, kInterface, kProbeTimeout) > 0;
}

void register_portal_app_id(GDBusConnection* bus, const std::string& app_id,
                            std::function<void()> then) {
  struct Step {
    GDBusConnection* bus;
    std::string app_id;
    std::function<void()> then;
  };
  auto* step = new Step{G_DBUS_CONNECTION(g_object_ref(bus)), app_id, std::move(then)};
  g_dbus_connection_call(
      bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(s@a{sv})", app_id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool no_registry =
            !reply && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        if (no_registry)
          move_into_scope(step->bus, step->app_id, std::move(step->then));
        else
          step->then();
        g_object_unref(step->bus);
      },
      step);
}

void start_portal_shortcuts(GDBusConnection* bus, std::vector<PortalShortcut> shortcuts,
                            std::function<void(std::string reason)> failed) {
  auto session = std::make_shared<Session>();
  session->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  session->shortcuts = std::move(shortcuts);
  session->failed = std::move(failed);
  // Listening before the session exists: a desktop may report keys as soon as it has them.
  session->handle = portal_session_path(g_dbus_connection_get_unique_name(bus), kSessionToken);
  session->activated = subscribe(session, "Activated", on_activated);
  session->changed = subscribe(session, "ShortcutsChanged", on_changed);

  GVariantBuilder* options = options_builder();
  g_variant_builder_add(options, "{sv}", "session_handle_token",
                        g_variant_new_string(kSessionToken));
  // Desktops of the Plasma 5.27 kind register shortcuts only from here.
  g_variant_builder_add(options, "{sv}", "shortcuts", shortcut_list(session->shortcuts));
  portal_call(
      bus, kInterface, "CreateSession", options,
      [](GVariant* opts) { return g_variant_new("(@a{sv})", opts); },
      [session](const PortalAnswer& answer) {
        if (answer.code != 0) return session->failed(refusal("opening the session", answer));
        session->handle =
            answered_session_handle(answer_value(answer.results, "session_handle"), session->handle);
        list_or_bind(session);
      });
  g_variant_builder_unref(options);
}

}  // namespace amb
