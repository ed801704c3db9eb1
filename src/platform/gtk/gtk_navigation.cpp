// Navigation decisions: every top-level load and every request for a new window goes to the
// core's rule; no page ever opens a window of its own, and nothing a page is sent is ever saved
// as a file.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/url.h"
#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

// Only WebKit's own record of a click or key counts: a script's a.click() or form.submit()
// carries the link-clicked and form-submitted types too.
Initiator initiator_of(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) ? Initiator::user : Initiator::page;
}

// WebKit does not say which frame asked; the referrer it sends names that frame's document (or
// its origin) and cannot be set by a page to another site's. None is sent towards anything but
// https from an https page, nor under a "no-referrer" policy: then the asker is unknown.
std::optional<std::string> source_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referrer || !*referrer) return std::nullopt;
  return std::string(referrer);
}

// The asker of a recent navigation, remembered until its load shows whether it is the main
// frame's; a redirect is a navigation of its own.
void remember_action(GtkShell::Window* w, std::string url, Initiator initiator,
                     std::optional<std::string> source) {
  constexpr std::size_t kRemembered = 16;
  w->recent_actions.push_back({std::move(url), initiator, std::move(source)});
  if (w->recent_actions.size() > kRemembered) w->recent_actions.pop_front();
}

const GtkShell::Window::RecentAction* remembered_action(const GtkShell::Window* w,
                                                        std::string_view url) {
  for (auto it = w->recent_actions.rbegin(); it != w->recent_actions.rend(); ++it)
    if (it->url == url) return &*it;
  return nullptr;
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
    return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

// The program offers no downloads: a response a frame cannot show is dropped, never saved
// (WebKit's own policy would save an attachment to the user's folders).
bool may_show(GtkShell::Window* w, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(decision) && !is_attachment(response))
    return true;
  const auto url = parse_url(webkit_uri_response_get_uri(response));
  std::fprintf(stderr,
               "ambrisa: not saving a file sent to the %s window from %s; the program offers no "
               "downloads\n",
               w->label.c_str(), url && url->host ? url->host->c_str() : "an unknown place");
  return false;
}

}  // namespace

gboolean GtkShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  GtkShell* shell = w->shell;

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const bool allowed =
        (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !uri ||
         main_frame_load_allowed(w, uri)) &&
        may_show(w, response);
    if (allowed)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!shell->nav_handler_) return FALSE;

  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(uri_request);
  const std::string url = uri ? uri : "";
  NavigationRequest request{w->label,           url,
                            NavigationKind::navigate, initiator_of(action),
                            FrameScope::any,    w->committed_url,
                            source_of(uri_request)};
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    request.kind = NavigationKind::new_window;
    shell->nav_handler_(request);
    return TRUE;
  }
  if (shell->nav_handler_(request)) {
    remember_action(w, url, request.initiator, request.source_url);
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool GtkShellCallbacks::main_frame_load_allowed(GtkShell::Window* w, const char* uri) {
  GtkShell* shell = w->shell;
  if (!shell->nav_handler_) return true;
  const auto* action = remembered_action(w, uri);
  return shell->nav_handler_({w->label, uri, NavigationKind::navigate,
                              action ? action->initiator : Initiator::page, FrameScope::main,
                              w->committed_url, action ? action->source : std::nullopt});
}

// window.open and friends: never a new window; the shell's navigation rule decides. WebKit asks
// here also without a user gesture (the windows allow scripts to open windows), so the rule sees
// what the chat page opens after a timer or an await instead of WebKit's pop-up blocker.
GtkWidget* GtkShellCallbacks::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                        gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (w->shell->nav_handler_ && uri && *uri) {
    w->shell->nav_handler_({w->label, uri, NavigationKind::new_window, initiator_of(action),
                            FrameScope::any, w->committed_url, source_of(request)});
  }
  return nullptr;
}

// Whatever still becomes a download (a link with a download attribute, a page asking WebKit for
// one) is cancelled before a byte is written.
void GtkShellCallbacks::on_download_started(WebKitWebContext*, WebKitDownload* download,
                                            gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  webkit_download_cancel(download);
  std::string label = "no";
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    for (const auto& [name, w] : shell->windows_)
      if (w->view == view) label = name;
  }
  std::fprintf(stderr,
               "ambrisa: cancelled a download in the %s window; the program offers no downloads\n",
               label.c_str());
}

}  // namespace amb
