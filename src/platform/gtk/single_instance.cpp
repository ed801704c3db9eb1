// GtkShell::run: one instance per user session, handing later starts' arguments to it.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "core/window_state.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/test_control.h"
#include "platform/gtk/window_icons.h"
#include "platform/files.h"

namespace amb {
namespace {

constexpr const char* kHandOffAction = "hand-off";

struct RunContext {
  GtkShell* shell;
  GtkShell::ArgsHandler setup;
  GtkShell::ArgsHandler second_start;
  std::vector<std::string> args;
  bool set_up = false;
};

GVariant* to_variant(const std::vector<std::string>& args) {
  std::vector<const char*> pointers;
  for (const auto& arg : args) pointers.push_back(arg.c_str());
  return g_variant_new_strv(pointers.data(), static_cast<gssize>(pointers.size()));
}

}  // namespace

int GtkShell::run(const std::vector<std::string>& args, ArgsHandler setup,
                  ArgsHandler second_start) {
  RunContext run{this, std::move(setup), std::move(second_start), args};

  app_ = gtk_application_new(options_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* hand_off = g_simple_action_new(kHandOffAction, G_VARIANT_TYPE_STRING_ARRAY);
  g_signal_connect(hand_off, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                     auto* run = static_cast<RunContext*>(data);
                     std::vector<std::string> received;
                     gsize n = 0;
                     const gchar** items = g_variant_get_strv(parameter, &n);
                     for (gsize i = 0; i < n; ++i) received.emplace_back(items[i]);
                     g_free(items);
                     if (run->set_up) run->second_start(received);
                   }),
                   &run);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(hand_off));
  g_object_unref(hand_off);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    // No session bus: run on without the single-instance guarantee rather than not at all.
    std::fprintf(stderr, "ambrisa: single instance unavailable: %s\n", error->message);
    g_error_free(error);
    g_object_unref(app_);
    app_ = gtk_application_new(options_.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app_), nullptr, nullptr);
  } else if (g_application_get_is_remote(G_APPLICATION(app_))) {
    g_action_group_activate_action(G_ACTION_GROUP(app_), kHandOffAction, to_variant(args));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // This process ends now; dropping a registered application object would only warn.
    app_ = nullptr;
    return 0;
  }

  state_keeper_ = std::make_unique<WindowStateKeeper>(user_config_dir() / kWindowStateFile);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto* run = static_cast<RunContext*>(data);
                     if (run->set_up) {
                       // Activated from outside (for example by the desktop's launcher).
                       run->second_start({});
                       return;
                     }
                     run->set_up = true;
                     g_application_hold(app);
                     set_default_window_icons();  // before setup makes the first window
                     run->setup(run->args);
                   }),
                   &run);
  // A polite end (logout, kill) saves the window state like "Quit" does.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          g_application_quit(G_APPLICATION(app));
          return G_SOURCE_CONTINUE;
        },
        app_);
  std::unique_ptr<TestControl> control = TestControl::start_if_requested(*this);
  const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  if (state_keeper_) state_keeper_->save_now();
  if (!restart_program_.empty()) {
    control.reset();  // frees its socket for the program that takes over
    exec_restart(args);
  }
  return exit_code_ != 0 ? exit_code_ : status;
}

}  // namespace amb
