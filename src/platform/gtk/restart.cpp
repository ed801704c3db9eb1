// GtkShell::restart: the loop ends as for "Quit", the application ends what must not outlive it,
// then the installed program takes over this process, keeping its pid, its environment and its
// start options. When it cannot be started,
// this program takes its own place again, so the user is never left with no program running.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

// The running program's own file, also when it has been replaced or removed since it started.
constexpr const char* kSelf = "/proc/self/exe";
// A notification server that does not answer by then is not waited for any longer.
constexpr int kNotifyTimeoutMs = 5000;

// Replaces this process with `program`; returns errno only when that fails.
int exec_with(const std::string& program, const std::string& name,
              const std::vector<std::string>& options) {
  std::vector<std::string> kept = {name};
  kept.insert(kept.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& arg : kept) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return errno;
}

// The notification service is asked directly and waited for: with the loop ended, no answer to
// an asynchronous call would ever be read, and the process is about to be replaced. The texts
// are the program's own, with nothing a markup-reading server would change.
void notify_now(const NotificationText& notice) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  const std::string name(config::kProductName), id(config::kIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id.c_str()));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", name.c_str(), 0u, id.c_str(), notice.title.c_str(),
                    notice.body.c_str(), g_variant_new_strv(nullptr, 0),
                    g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) {
    std::fprintf(stderr, "ambrisa: notification not shown: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(bus);
}

}  // namespace

void GtkShell::restart(std::string program, RestartFailureHandler on_failure) {
  post([this, program = std::move(program), on_failure = std::move(on_failure)]() mutable {
    restart_program_ = std::move(program);
    restart_failed_ = std::move(on_failure);
    quit(0);
  });
}

void GtkShell::exec_restart(const std::vector<std::string>& args) {
  if (before_restart_) before_restart_();
  // The application gave up its single-instance name as the loop ended; make sure that message
  // has left before the new program asks for the name.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Options only: links were routed already and must not open twice.
  std::vector<std::string> options;
  for (const std::string& arg : args)
    if (arg.starts_with("--")) options.push_back(arg);

  const int error = exec_with(restart_program_, restart_program_, options);
  if (restart_failed_) {
    notify_now(restart_failed_(std::strerror(error)));  // after the previous version is back
  } else {
    std::fprintf(stderr, "ambrisa: restart failed: %s\n", std::strerror(error));
  }
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink(kSelf, ec).string();
  const int again = exec_with(kSelf, ec ? std::string("ambrisa") : self, options);
  std::fprintf(stderr, "ambrisa: could not start again: %s\n", std::strerror(again));
  exit_code_ = EXIT_FAILURE;
}

}  // namespace amb
