// GtkShell::restart: the loop ends as for "Quit", then the installed program takes over this
// process, keeping its pid, its environment and its start options.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/gtk/gtk_shell.h"

namespace amb {

void GtkShell::restart(std::string program) {
  post([this, program = std::move(program)]() mutable {
    restart_program_ = std::move(program);
    quit(0);
  });
}

void GtkShell::exec_restart(const std::vector<std::string>& args) {
  // Let go of the single-instance name before the new program asks for it.
  if (app_) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
  // Options only: links were routed already and must not open twice.
  std::vector<std::string> kept = {restart_program_};
  for (const std::string& arg : args)
    if (arg.starts_with("--")) kept.push_back(arg);
  std::vector<char*> argv;
  for (std::string& arg : kept) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(restart_program_.c_str(), argv.data());
  std::fprintf(stderr, "ambrisa: restart failed: %s\n", std::strerror(errno));
}

}  // namespace amb
