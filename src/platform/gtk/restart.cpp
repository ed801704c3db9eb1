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
  // The application gave up its single-instance name as the loop ended; make sure that message
  // has left before the new program asks for the name.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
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
