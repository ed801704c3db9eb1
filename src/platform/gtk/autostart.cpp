// Start at login through an XDG autostart entry.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/files.h"
#include "platform/freedesktop/install_layout.h"
#include "platform/freedesktop/theme_icons.h"

namespace amb {
namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

std::filesystem::path entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         (std::string(config::kIdentifier) + ".desktop");
}

// One argument of an Exec line, quoted as desktop entries require: inside double quotes a
// backslash goes before '"', '`', '$' and '\'. A '%' would start a field code, so it is doubled.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::optional<std::string> own_executable() {
  const std::filesystem::path exe = running_program();
  if (exe.empty()) return std::nullopt;
  return launch_program(exe).string();
}

}  // namespace

std::optional<bool> GtkShell::autostart_enabled() {
  const std::string path = entry_path().string();
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return false;
  GKeyFile* entry = g_key_file_new();
  GError* error = nullptr;
  std::optional<bool> enabled;
  if (g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, &error)) {
    const bool hidden =
        g_key_file_get_boolean(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    // The switch that some desktops' start-up settings flip instead of removing the entry.
    GError* missing = nullptr;
    const bool switched_off =
        !g_key_file_get_boolean(entry, kGroup, "X-GNOME-Autostart-enabled", &missing) && !missing;
    if (missing) g_error_free(missing);
    enabled = g_key_file_has_group(entry, kGroup) && !hidden && !switched_off;
  } else {
    g_error_free(error);
  }
  g_key_file_free(entry);
  return enabled;
}

bool GtkShell::set_autostart(bool enabled) {
  const std::filesystem::path path = entry_path();
  if (!enabled) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return !ec;
  }
  const auto exe = own_executable();
  if (!exe) return false;
  // The entry names the icon; a package brings its own, and a copy of ours would outlive it.
  if (running_install_kind() != InstallKind::package_managed) install_user_theme_icons();

  GKeyFile* entry = g_key_file_new();
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, "Application");
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME,
                        std::string(config::kProductName).c_str());
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_ICON,
                        std::string(config::kIdentifier).c_str());
  // The key file's own escapes (a backslash doubled again) are added by set_string.
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        (quote_exec_argument(*exe) + " --hidden").c_str());
  // Once the program is gone (its package removed), the desktop skips the entry instead of
  // failing to start it at every login.
  g_key_file_set_string(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, exe->c_str());
  g_key_file_set_boolean(entry, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  gsize length = 0;
  char* text = g_key_file_to_data(entry, &length, nullptr);
  g_key_file_free(entry);
  const auto error = write_file_atomically(path, std::string_view(text, length), 0644);
  g_free(text);
  return !error;
}

}  // namespace amb
