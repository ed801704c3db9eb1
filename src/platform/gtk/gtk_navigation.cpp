// Navigation decisions: every top-level load and every request for a new window goes to the
// core's rule; no page ever opens a window of its own.
#include <string>
#include <string_view>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

bool is_gesture_navigation(WebKitNavigationAction* action) {
  const auto type = webkit_navigation_action_get_navigation_type(action);
  return webkit_navigation_action_is_user_gesture(action) ||
         type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
}

// The initiator of a recent navigation, remembered until its load shows whether it is the main
// frame's; a redirect is a navigation of its own.
void remember_action(GtkShell::Window* w, std::string url, Initiator initiator) {
  constexpr std::size_t kRemembered = 16;
  w->recent_actions.emplace_back(std::move(url), initiator);
  if (w->recent_actions.size() > kRemembered) w->recent_actions.pop_front();
}

Initiator remembered_initiator(const GtkShell::Window* w, std::string_view url) {
  for (auto it = w->recent_actions.rbegin(); it != w->recent_actions.rend(); ++it)
    if (it->first == url) return it->second;
  return Initiator::page;
}

}  // namespace

gboolean GtkShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  GtkShell* shell = w->shell;
  if (!shell->nav_handler_) return FALSE;

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri || main_frame_load_allowed(w, uri)) return FALSE;  // WebKit's own handling
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  NavigationRequest request{w->label, url, NavigationKind::navigate,
                            is_gesture_navigation(action) ? Initiator::user : Initiator::page,
                            FrameScope::any, w->committed_url};
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    request.kind = NavigationKind::new_window;
    shell->nav_handler_(request);
    return TRUE;
  }
  if (shell->nav_handler_(request)) {
    remember_action(w, url, request.initiator);
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool GtkShellCallbacks::main_frame_load_allowed(GtkShell::Window* w, const char* uri) {
  GtkShell* shell = w->shell;
  if (!shell->nav_handler_) return true;
  return shell->nav_handler_({w->label, uri, NavigationKind::navigate,
                              remembered_initiator(w, uri), FrameScope::main, w->committed_url});
}

// window.open and friends: never a new window; the shell's navigation rule decides.
GtkWidget* GtkShellCallbacks::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                        gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->shell->nav_handler_ && uri && *uri) {
    w->shell->nav_handler_({w->label, uri, NavigationKind::new_window,
                            webkit_navigation_action_is_user_gesture(action) ? Initiator::user
                                                                             : Initiator::page,
                            FrameScope::any, w->committed_url});
  }
  return nullptr;
}

}  // namespace amb
