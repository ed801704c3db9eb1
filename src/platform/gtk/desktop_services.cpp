// Opening addresses elsewhere, and registering for the program's own link scheme.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/freedesktop/desktop_entries.h"
#include "platform/files.h"
#include "platform/freedesktop/install_layout.h"
#include "platform/freedesktop/theme_icons.h"

namespace amb {
namespace {

std::filesystem::path applications_dir() { return user_data_dir().parent_path() / "applications"; }

}  // namespace

std::string GtkShell::preferred_language() {
  const gchar* const* names = g_get_language_names();
  return names && names[0] ? names[0] : "";
}

bool GtkShell::open_external(std::string_view url) {
  GError* error = nullptr;
  const std::string address(url);
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

namespace {

bool make_default_for_links(GDesktopAppInfo* info) {
  if (!info) return false;
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + std::string(config::kDeepLinkScheme);
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  if (error) g_error_free(error);
  g_object_unref(info);
  return ok;
}

}  // namespace

bool GtkShell::register_url_scheme() {
  const std::string id = std::string(config::kIdentifier) + ".desktop";
  const std::filesystem::path file = applications_dir() / id;
  if (running_install_kind() == InstallKind::package_managed) {
    // The package's entry carries the same name: one of ours in the user's folder would hide
    // it and outlive the package. An entry someone changed stays.
    if (auto text = read_file(file); text && is_own_link_handler_entry(*text)) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    return make_default_for_links(g_desktop_app_info_new(id.c_str()));
  }

  const std::filesystem::path exe = running_program();
  if (exe.empty()) return false;
  const auto entry = link_handler_entry(launch_program(exe));
  if (!entry) {
    std::fprintf(stderr, "ambrisa: no link handler entry written: %s\n", entry.error().c_str());
    return false;
  }
  // The icon first, so that the entry never names one that is not there.
  install_user_theme_icons();
  if (read_file(file) != entry.value() && write_file_atomically(file, entry.value(), 0644))
    return false;
  return make_default_for_links(g_desktop_app_info_new_from_filename(file.c_str()));
}

}  // namespace amb
