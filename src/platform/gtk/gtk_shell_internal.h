// What the GTK shell's files share about a window, and the signal handlers they define: the
// window record, and one friend of GtkShell that holds every GTK and WebKit callback, each
// defined in the file of its concern (bridge, navigation, window events, page serving, the X11
// focus workaround).
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace amb {

struct GtkShell::Window {
  GtkShell* shell;
  std::string label;
  std::string secret;
  GtkWindow* window;
  WebKitWebView* view;
  // Another client (the window manager moving the window, a global shortcut) holds the keyboard
  // and, for X, the focus with it until it lets go.
  bool keyboard_grabbed = false;
};

struct GtkShellCallbacks {
  // gtk_bridge.cpp: a call from a page, checked for its window's secret and handed to the core.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);

  // gtk_navigation.cpp: top-level navigations and requests for new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);

  // gtk_windows.cpp: window events.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void report_focus_lost(GtkShell::Window* w);
  static bool has_visible_dialog(GtkWindow* parent);
  static void on_destroy(GtkWidget*, gpointer data);

  // x11_focus_grab.cpp: tells a keyboard grab from a real loss of focus.
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data);
  struct FocusChange {
    bool in;
    int mode, detail;  // XI2's values; the core protocol's are the same where both have one
    Display* display;
    ::Window window;
  };
  static std::optional<FocusChange> focus_change(XEvent* event);
  static GtkShell::Window* owner_of(GtkShell& shell, Display* display, ::Window xid);

  // gtk_web_context.cpp: the embedded pages, served from the program's own scheme.
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
};

}  // namespace amb
