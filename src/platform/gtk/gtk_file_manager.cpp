// Showing a file or folder in the file manager: org.freedesktop.FileManager1's ShowItems on the
// session bus, which file managers offer (and the bus can start them for); when no one answers,
// the folder that holds it is opened with the default handler instead.
#include <filesystem>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

constexpr const char* kBusName = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr int kReplyTimeoutMs = 10000;

void open_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  char* uri = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
  if (!uri) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

void on_show_items_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error);
  open_parent_folder(*path);
}

}  // namespace

void GtkShell::reveal_in_file_manager(std::string_view path) {
  const std::string target(path);
  char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_free(uri);
    open_parent_folder(target);
    return;
  }
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, kBusName, kObjectPath, kBusName, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kReplyTimeoutMs, nullptr, on_show_items_reply, new std::string(target));
  g_object_unref(bus);
  g_free(uri);
}

}  // namespace amb
