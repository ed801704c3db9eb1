// Navigation decisions: every top-level load and every request for a new window goes to the
// core's rule; no page ever opens a window of its own.
#include <string>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

bool is_gesture_navigation(WebKitNavigationAction* action) {
  const auto type = webkit_navigation_action_get_navigation_type(action);
  return webkit_navigation_action_is_user_gesture(action) ||
         type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
}

}  // namespace

gboolean GtkShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  GtkShell* shell = w->shell;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !shell->nav_handler_) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const Initiator initiator = is_gesture_navigation(action) ? Initiator::user : Initiator::page;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    shell->nav_handler_(w->label, url, NavigationKind::new_window, initiator);
    return TRUE;
  }
  if (shell->nav_handler_(w->label, url, NavigationKind::navigate, initiator)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open and friends: never a new window; the shell's navigation rule decides.
GtkWidget* GtkShellCallbacks::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                        gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->shell->nav_handler_ && uri && *uri)
    w->shell->nav_handler_(
        w->label, uri, NavigationKind::new_window,
        webkit_navigation_action_is_user_gesture(action) ? Initiator::user : Initiator::page);
  return nullptr;
}

}  // namespace amb
