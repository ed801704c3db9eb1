// Which document a window shows, followed through WebKit's load events, and the end of the
// process that runs a window's page.
#include <cstdio>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {

void GtkShellCallbacks::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                        gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      w->provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view);
      w->committed_url = uri ? std::optional<std::string>(uri) : std::nullopt;
      w->provisional = false;
      w->recent_actions.clear();
      // The new document was made with the script's secret; the one after it gets another.
      w->doc_secret = w->script_secret;
      w->page_serial = ++w->shell->pages_made_;
      renew_bridge_script(w, webkit_web_view_get_user_content_manager(view));
      break;
    }
    case WEBKIT_LOAD_FINISHED:  // also after a failed load
      w->provisional = false;
      first_load_done(w);
      break;
  }
}

// A load that fails before its commit leaves the old document in place. The main frame's load
// of an address that never answered (a plain http host that does not resolve) is judged here,
// as a main-frame load, since no response came to judge it by.
gboolean GtkShellCallbacks::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri,
                                           GError* error, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  w->provisional = false;
  const bool stopped = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                       g_error_matches(error, WEBKIT_POLICY_ERROR,
                                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (stopped || !uri) return FALSE;
  // Handed elsewhere by the rule: no error page over the old document.
  return main_frame_load_allowed(w, uri) ? FALSE : TRUE;
}

void GtkShellCallbacks::on_web_process_terminated(WebKitWebView*,
                                                  WebKitWebProcessTerminationReason,
                                                  gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  w->committed_url.reset();
  w->doc_secret.clear();
  w->provisional = false;
  w->page_serial = ++w->shell->pages_made_;
  // Ended by end_page (a page that stopped answering) or not, the window shows nothing now and
  // loads its page again like after a crash; so does every window that shared the process.
  GtkShell* shell = w->shell;
  if (!shell->event_handler_) return;
  // Not from inside WebKit's signal: the core loads a page into this very view.
  shell->post([shell, label = w->label] {
    if (shell->find(label) && shell->event_handler_)
      shell->event_handler_(label, WindowEvent::page_ended);
  });
}

std::optional<std::uint64_t> GtkShell::page_serial(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->page_serial;
}

std::optional<bool> GtkShell::page_responsive(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return webkit_web_view_get_is_web_process_responsive(w->view) != FALSE;
}

void GtkShell::end_page(std::string_view label) {
  if (auto* w = find(label)) webkit_web_view_terminate_web_process(w->view);
}

}  // namespace amb
