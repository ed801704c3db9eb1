// Desktop notifications through org.freedesktop.Notifications.
#include <libnotify/notify.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

bool server_takes_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next)
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

bool GtkShell::notify(std::string_view title, std::string_view body) {
  if (!notify_is_initted() && !notify_init(std::string(config::kProductName).c_str())) return false;

  const std::string summary(title);
  std::string text(body);
  // A server that reads markup in the body would drop a "<" or an "&" of the page's text.
  if (server_takes_markup()) {
    char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    text = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification =
      notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  // Lets the desktop show our name and icon from the installed desktop entry.
  notify_notification_set_hint(notification, "desktop-entry",
                               g_variant_new_string(std::string(config::kIdentifier).c_str()));
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  if (error) {
    std::fprintf(stderr, "ambrisa: notification not shown: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(notification);
  return shown;
}

}  // namespace amb
