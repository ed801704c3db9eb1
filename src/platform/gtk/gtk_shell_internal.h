// What the GTK shell's files share about a window, and the signal handlers they define: the
// window record, and one friend of GtkShell that holds every GTK and WebKit callback, each
// defined in the file of its concern (bridge, navigation, window events, page serving, the X11
// focus workaround).
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gtk_shell.h"

namespace amb {

struct GtkShell::Window {
  GtkShell* shell;
  std::string label;
  // The bridge secret of the document committed in the window, and the one the bridge script
  // gives the next document. A new secret for every document: a page that is leaving keeps
  // calling for a while after the next one has committed (from its own process, when WebKit
  // moved the new page to another one), and must not be taken for it.
  std::string doc_secret;
  std::string script_secret;
  GtkWindow* window;
  WebKitWebView* view;
  WebProcess web_process = WebProcess::own;
  // The desktop's text scale zooms the page; a window of fixed size is its size scaled.
  bool follows_text_scale = true;
  bool fixed_size = false;
  int width = 0, height = 0;
  // Another client (the window manager moving the window, a global shortcut) holds the keyboard
  // and, for X, the focus with it until it lets go.
  bool keyboard_grabbed = false;
  // The document the window shows, by the load events: the address WebKit reports names the
  // requested page as soon as a load is asked for, while the old document's scripts still run.
  // Bridge calls are judged by committed_url and refused while `provisional`. Same-document
  // navigations (history.pushState, fragments) do not move it: they cannot change the origin,
  // which is all the caller checks read.
  std::optional<std::string> committed_url;
  bool provisional = false;
  // Shell::page_serial: renewed with each committed document and each end of the page's process.
  std::uint64_t page_serial = 0;
  // Who asked for recent navigations allowed to proceed, by address (gtk_navigation.cpp).
  struct RecentAction {
    std::string url;
    Initiator initiator;
    std::optional<std::string> source;
  };
  std::deque<RecentAction> recent_actions;
  // The picture shown in place of the page (gtk_backdrop.cpp); null when there is none.
  std::shared_ptr<cairo_surface_t> backdrop;
  // A page load waiting for its time (WindowSpec::load_delay): the timer's source and the address.
  guint pending_load = 0;
  std::string pending_url;
  // That page's first load runs; asked meanwhile to show (and to take the focus), the window does
  // so once the page has loaded.
  bool first_load = false;
  bool show_when_loaded = false;
  bool focus_when_loaded = false;
  // Files dragged over a window that takes drops itself (gtk_file_drop.cpp): the drag in
  // progress (a reference held), the data requests not answered yet, whether its files were
  // announced, whether it was dropped, and the deferred report of its leaving.
  struct FileDragState {
    GdkDragContext* context = nullptr;
    int requests = 0;
    bool asked = false;
    bool entered = false;
    bool peeked = false;
    bool dropping = false;
    guint leave_source = 0;
  } drag;

  ~Window() {
    if (pending_load) g_source_remove(pending_load);
    if (drag.leave_source) g_source_remove(drag.leave_source);
    if (drag.context) g_object_unref(drag.context);
  }
};

struct GtkShellCallbacks {
  // gtk_bridge.cpp: a call from a page, checked for its window's secret and handed to the core.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  // A fresh script_secret, and the bridge script that carries it for the next document.
  static void renew_bridge_script(GtkShell::Window* w, WebKitUserContentManager* content);

  // gtk_navigation.cpp: top-level navigations and requests for new windows.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  // A navigation request does not tell the main frame from a frame inside the page; the main
  // frame's response (or its failure, when none comes) does. Asks the rule again, with the main
  // frame's scope, for the address `uri`.
  static bool main_frame_load_allowed(GtkShell::Window* w, const char* uri);
  // Every download, whichever window it comes from, is cancelled.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

  // gtk_page_load.cpp: which document is committed, and the end of a page's process.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);

  // gtk_windows.cpp: window events.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static void report_focus_lost(GtkShell::Window* w);
  static bool has_visible_dialog(GtkWindow* parent);
  static void on_destroy(GtkWidget*, gpointer data);
  // Starts a load that waits for its time now; nothing when none waits.
  static void load_now(GtkShell::Window* w);
  // Forgets the load that waits for its time, if any.
  static void drop_waiting_load(GtkShell::Window* w);
  // Show and focus of a window whose delayed page has not loaded yet: true when held back until
  // it has (the load starts now if it was still waiting); first_load_done then brings it up.
  static bool hold_until_loaded(GtkShell::Window* w, bool focus);
  static void first_load_done(GtkShell::Window* w);

  // gtk_file_drop.cpp: files dragged from other programs, taken by the window instead of its
  // page and reported to the core.
  static void take_file_drops(GtkShell::Window* w);
  static void report_file_drag(GtkShell::Window* w, FileDrag drag);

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

  // gtk_backdrop.cpp: paints the window's backdrop over its page.
  static gboolean on_draw_backdrop(GtkWidget* widget, cairo_t* cr, gpointer data);

  // gtk_web_context.cpp: the embedded pages, served from the program's own scheme.
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
};

}  // namespace amb
