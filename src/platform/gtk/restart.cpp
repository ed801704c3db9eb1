// GtkShell::restart: the loop ends as for "Quit", then the installed program takes over this
// process, keeping its pid, its environment and its start options. When it cannot be started,
// this program takes its own place again, so the user is never left with no program running.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

// The running program's own file, also when it has been replaced or removed since it started.
constexpr const char* kSelf = "/proc/self/exe";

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

}  // namespace

void GtkShell::restart(std::string program, std::function<void(std::string)> on_failure) {
  post([this, program = std::move(program), on_failure = std::move(on_failure)]() mutable {
    restart_program_ = std::move(program);
    restart_failed_ = std::move(on_failure);
    quit(0);
  });
}

void GtkShell::exec_restart(const std::vector<std::string>& args) {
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
    restart_failed_(std::strerror(error));  // puts the previous version back and tells the user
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
