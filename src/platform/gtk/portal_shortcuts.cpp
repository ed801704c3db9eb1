#include "platform/gtk/portal_shortcuts.h"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "platform/gtk/portal_request.h"
#include "platform/freedesktop/portal_rules.h"

namespace amb {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// Fixed, so that a desktop recognises our session across starts and keeps the user's keys.
constexpr const char* kSessionToken = "ambrisa_shortcuts";
// Time limits. A portal that never answers must not leave the keys dead: past a limit the keys
// are grabbed instead. Binding may show the user a dialog, so it gets longer.
constexpr auto kProbeTimeout = std::chrono::milliseconds(3000);
constexpr auto kSessionTimeout = std::chrono::milliseconds(5000);
constexpr auto kBindTimeout = std::chrono::milliseconds(60000);
// Owner changes come in bursts (a backend gone, then back): one new start after the last.
constexpr guint kRestartDelayMs = 200;

constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kBusName = "org.freedesktop.DBus";
// Every portal backend's bus name lies below this; the portal names none of them to us.
constexpr const char* kBackendNamespace = "org.freedesktop.impl.portal";

// One per process, alive as long as the process: the signal subscriptions point at it.
struct Session {
  GDBusConnection* bus = nullptr;  // a reference
  std::string app_id;
  std::vector<PortalShortcut> shortcuts;
  std::function<void(PortalBinding, std::string)> changed;
  std::string predicted;  // the session's path as the token makes it
  std::string handle;     // the session's object path
  // Each start of the whole sequence counts up; answers to an earlier start are dropped.
  unsigned attempt = 0;
  bool started_once = false;
  guint restart = 0;  // the pending delayed start, if any
  // A CreateSession is out. The portal publishes the session only once its backend has
  // answered, so closing it now would miss it, and it would then take our fixed path from the
  // next attempt: a start over waits for the answer (bounded by the call's time limit).
  bool opening = false;
  bool restart_due = false;
  std::optional<PortalBinding> state;
};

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
  auto& session = *static_cast<Session*>(data);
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
  auto& session = *static_cast<Session*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
  const gchar* handle = nullptr;
  GVariant* list = nullptr;
  g_variant_get(parameters, "(&o@a(sa{sv}))", &handle, &list);
  if (session.handle == handle) report_bound(session, list);
  g_variant_unref(list);
}

guint subscribe(Session& session, const char* member, GDBusSignalCallback callback) {
  return g_dbus_connection_signal_subscribe(session.bus, kPortalBusName, kInterface, member,
                                            kPortalObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                            callback, &session, nullptr);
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

void tell(Session& session, PortalBinding state, std::string reason) {
  // A state is told once, however often it is reached again; each failure is told, with its
  // own reason.
  if (session.state == state && state != PortalBinding::failed) return;
  session.state = state;
  session.changed(state, std::move(reason));
}

// Runs `then` only while `attempt` is still the latest start of the sequence.
template <typename F>
auto current(Session& session, F then) {
  return [&session, attempt = session.attempt, then = std::move(then)](auto&&... args) mutable {
    if (attempt == session.attempt) then(std::forward<decltype(args)>(args)...);
  };
}

void bind(Session& session) {
  GVariantBuilder* options = options_builder();
  portal_call(
      session.bus, kInterface, "BindShortcuts", options,
      [&session](GVariant* opts) {
        return g_variant_new("(o@a(sa{sv})s@a{sv})", session.handle.c_str(),
                             shortcut_list(session.shortcuts), "", opts);
      },
      current(session,
              [&session](const PortalAnswer& answer) {
                if (answer.code != 0)
                  return tell(session, PortalBinding::failed,
                              refusal("binding the shortcuts", answer));
                GVariant* list = g_variant_lookup_value(answer.results, "shortcuts", nullptr);
                report_bound(session, list);
                if (list) g_variant_unref(list);
                tell(session, PortalBinding::bound, {});
              }),
      kBindTimeout);
  g_variant_builder_unref(options);
}

// A desktop that took our shortcuts from the session's options (and would answer BindShortcuts
// by opening its settings) already lists them all; any other gets them bound.
void list_or_bind(Session& session) {
  GVariantBuilder* options = options_builder();
  portal_call(
      session.bus, kInterface, "ListShortcuts", options,
      [&session](GVariant* opts) {
        return g_variant_new("(o@a{sv})", session.handle.c_str(), opts);
      },
      current(session,
              [&session](const PortalAnswer& answer) {
                if (answer.code >= kPortalCallFailed)
                  return tell(session, PortalBinding::failed,
                              refusal("listing the shortcuts", answer));
                GVariant* list = answer.code == 0
                                     ? g_variant_lookup_value(answer.results, "shortcuts", nullptr)
                                     : nullptr;
                const std::size_t listed = list ? report_bound(session, list) : 0;
                if (list) g_variant_unref(list);
                if (listed < session.shortcuts.size()) return bind(session);
                tell(session, PortalBinding::bound, {});
              }),
      kSessionTimeout);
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

// Makes the portal know this program as `app_id`, which newer portals require before they open a
// shortcuts session: through the portal's host registry where it has one, else by moving this
// process into a transient systemd scope named as desktop launchers name theirs. Best effort;
// `then` runs on the calling thread's main context either way.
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

void close_then_begin(Session& session);

void open_session(Session& session) {
  GVariantBuilder* options = options_builder();
  g_variant_builder_add(options, "{sv}", "session_handle_token",
                        g_variant_new_string(kSessionToken));
  // Desktops of the Plasma 5.27 kind register shortcuts only from here.
  g_variant_builder_add(options, "{sv}", "shortcuts", shortcut_list(session.shortcuts));
  session.opening = true;  // before the call: it may answer at once
  portal_call(
      session.bus, kInterface, "CreateSession", options,
      [](GVariant* opts) { return g_variant_new("(@a{sv})", opts); },
      current(session,
              [&session](const PortalAnswer& answer) {
                session.opening = false;
                if (answer.code == 0)
                  session.handle = answered_session_handle(
                      answer_value(answer.results, "session_handle"), session.predicted);
                if (session.restart_due) {
                  session.restart_due = false;
                  return close_then_begin(session);
                }
                if (answer.code != 0)
                  return tell(session, PortalBinding::failed,
                              refusal("opening the session", answer));
                list_or_bind(session);
              }),
      kSessionTimeout);
  g_variant_builder_unref(options);
}

// The whole sequence, from the question whether there is a portal at all.
void begin(Session& session) {
  ++session.attempt;
  portal_interface_version_async(
      session.bus, kInterface, kProbeTimeout, current(session, [&session](unsigned version) {
        if (version == 0) return tell(session, PortalBinding::absent, {});
        register_portal_app_id(session.bus, session.app_id,
                               current(session, [&session] { open_session(session); }));
      }));
}

// A session of an earlier start may still be open in the portal under our fixed token, which a
// new CreateSession could not take: it is closed first (an error means there was none).
void close_then_begin(Session& session) {
  ++session.attempt;
  g_dbus_connection_call(
      session.bus, kPortalBusName, session.handle.c_str(), kSessionInterface, "Close", nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kSessionTimeout.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
        (*then)();
      },
      new std::function<void()>(current(session, [&session] { begin(session); })));
}

void start_over(Session& session) {
  if (session.restart) g_source_remove(session.restart);
  session.restart = 0;
  if (session.opening) {
    session.restart_due = true;
    return;
  }
  if (!session.started_once) {
    session.started_once = true;
    return begin(session);
  }
  close_then_begin(session);
}

void start_over_soon(Session& session) {
  if (session.restart) g_source_remove(session.restart);
  session.restart = g_timeout_add(
      kRestartDelayMs,
      [](gpointer data) -> gboolean {
        auto& session = *static_cast<Session*>(data);
        session.restart = 0;
        start_over(session);
        return G_SOURCE_REMOVE;
      },
      &session);
}

void on_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
               GVariant*, gpointer data) {
  auto& session = *static_cast<Session*>(data);
  if (session.handle != path) return;
  start_over_soon(session);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, gpointer data) {
  start_over_soon(*static_cast<Session*>(data));
}

guint watch_owner(Session& session, const char* name, GDBusSignalFlags flags) {
  return g_dbus_connection_signal_subscribe(session.bus, kBusName, kBusName, "NameOwnerChanged",
                                            "/org/freedesktop/DBus", name, flags, on_owner_changed,
                                            &session, nullptr);
}

}  // namespace

void keep_portal_shortcuts(GDBusConnection* bus, std::string app_id,
                           std::vector<PortalShortcut> shortcuts,
                           std::function<void(PortalBinding, std::string reason)> changed) {
  auto* session = new Session;  // lives as long as the process
  session->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  session->app_id = std::move(app_id);
  session->shortcuts = std::move(shortcuts);
  session->changed = std::move(changed);
  session->predicted = portal_session_path(g_dbus_connection_get_unique_name(bus), kSessionToken);
  session->handle = session->predicted;
  // Listening before the session exists: a desktop may report keys as soon as it has them.
  subscribe(*session, "Activated", on_activated);
  subscribe(*session, "ShortcutsChanged", on_changed);
  g_dbus_connection_signal_subscribe(bus, kPortalBusName, kSessionInterface, "Closed", nullptr,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, session,
                                     nullptr);
  // The portal restarted, or one of its backends (which one serves shortcuts, it does not say):
  // the session it had is gone or deaf.
  watch_owner(*session, kPortalBusName, G_DBUS_SIGNAL_FLAGS_NONE);
  watch_owner(*session, kBackendNamespace, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE);
  start_over(*session);
}

}  // namespace amb
