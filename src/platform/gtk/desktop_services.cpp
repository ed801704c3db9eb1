// Opening addresses elsewhere, and registering for the program's own link scheme.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/posix/files.h"
#include "platform/posix/install_layout.h"
#include "platform/posix/theme_icons.h"

namespace amb {
namespace {

// Quotes a path for a desktop entry's Exec key: inside double quotes, the characters `"`, `` ` ``,
// `$` and `\` are escaped with a backslash, and the key's own escaping doubles each backslash.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\')
      out += "\\\\\\\\";  // Exec's "\\", written with the key's own escaping
    else if (c == '"' || c == '`' || c == '$')
      out += std::string("\\\\") + c;
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out + "\"";
}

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

bool GtkShell::register_url_scheme() {
  std::error_code ec;
  const std::filesystem::path exe =
      launch_program(std::filesystem::read_symlink("/proc/self/exe", ec));
  if (ec) return false;
  const std::string scheme(config::kDeepLinkScheme);
  const std::string id = std::string(config::kIdentifier) + ".desktop";
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      std::string(config::kProductName) +
      "\n"
      "Comment=" +
      std::string(config::kPackageDescription) +
      "\n"
      "Exec=" +
      exec_quoted(exe.string()) +
      " %u\n"
      "Icon=" +
      std::string(config::kIdentifier) +
      "\n"
      "Terminal=false\n"
      "Categories=Network;Chat;\n"
      "StartupWMClass=" +
      std::string(config::kIdentifier) +
      "\n"
      "MimeType=x-scheme-handler/" +
      scheme + ";\n";
  // The icon first, so that the entry never names one that is not there.
  install_user_theme_icons();
  const std::filesystem::path file = applications_dir() / id;
  if (read_file(file) != entry && write_file_atomically(file, entry, 0644)) return false;

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return false;
  GError* error = nullptr;
  const std::string type = "x-scheme-handler/" + scheme;
  const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  if (error) g_error_free(error);
  g_object_unref(info);
  return ok;
}

}  // namespace amb
