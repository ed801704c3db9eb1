// Files dragged from other programs (a file manager) onto a window that takes them itself: the
// drag is claimed from the web view, so the page never opens or sees the file, and reported to the
// core as entered / left / dropped with the local paths it carries.
//
// GTK asks the widget under the pointer: drag-motion while the drag moves over it, drag-leave when
// it leaves *and right before a drop*, drag-drop on release, and drag-data-received for each
// answer to gtk_drag_get_data. The paths are asked for on the first motion already, so the page
// can be told how many files hover; a leave is reported from an idle callback, once it is clear
// that no drop follows it. Our handlers run before the web view's own (the signals run their
// class handler last) and stop the emission for drags that carry addresses; other drags (text,
// pictures from a browser) go to the page as before.
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

using Window = GtkShell::Window;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_addresses(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// The local files among the dragged addresses: file: addresses of this machine only.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    const bool local = path && (!host || g_strcmp0(host, "localhost") == 0 ||
                                g_strcmp0(host, g_get_host_name()) == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void report(Window* w, FileDragStage stage, std::vector<std::string> paths = {}) {
  GtkShellCallbacks::report_file_drag(w, {stage, std::move(paths)});
}

// Takes back a leave not reported yet: the drag came back in, or the leave came before a drop.
void cancel_leave(Window* w) {
  if (w->drag.leave_source) g_source_remove(w->drag.leave_source);
  w->drag.leave_source = 0;
}

// Forgets the drag in progress; answers still on their way are recognised as stale.
void forget_drag(Window* w) {
  auto& d = w->drag;
  cancel_leave(w);
  if (d.context) g_object_unref(d.context);
  const int requests = d.requests;
  d = {};
  d.requests = requests;
}

void track(Window* w, GdkDragContext* context) {
  if (w->drag.context == context) return;
  forget_drag(w);
  w->drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
}

void ask_for_paths(Window* w, GtkWidget* widget, GdkDragContext* context, guint time) {
  ++w->drag.requests;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                   gpointer data) {
  if (!carries_addresses(context)) return FALSE;
  auto* w = static_cast<Window*>(data);
  track(w, context);
  cancel_leave(w);
  auto& d = w->drag;
  if (!d.asked) {
    d.asked = true;
    ask_for_paths(w, widget, context, time);
  }
  // Taken as a copy; refused once the drag turned out to carry no local file.
  GdkDragAction action = GdkDragAction(0);
  if (!d.peeked || d.entered)
    action = gdk_drag_context_get_actions(context) & GDK_ACTION_COPY
                 ? GDK_ACTION_COPY
                 : gdk_drag_context_get_suggested_action(context);
  gdk_drag_status(context, action, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!carries_addresses(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* w = static_cast<Window*>(data);
  if (w->drag.context != context || w->drag.leave_source) return;
  w->drag.leave_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->drag.leave_source = 0;  // this source ends with the call
        const bool announced = w->drag.entered;
        forget_drag(w);
        if (announced) report(w, FileDragStage::left);
        return G_SOURCE_REMOVE;
      },
      w);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) {
  if (!carries_addresses(context)) return FALSE;
  auto* w = static_cast<Window*>(data);
  track(w, context);
  cancel_leave(w);
  w->drag.dropping = true;
  ask_for_paths(w, widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto& d = w->drag;
  if (!carries_addresses(context) || d.requests == 0) return;  // the page's own request
  --d.requests;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (d.context != context) return;  // an answer for a drag that has gone
  std::vector<std::string> paths = local_paths(selection);
  if (!d.dropping) {
    d.peeked = true;
    if (!paths.empty() && !d.entered) {
      d.entered = true;
      report(w, FileDragStage::entered, std::move(paths));
    }
    return;
  }
  if (d.requests > 0) return;  // the drop's own answer is still to come
  const bool announced = d.entered;
  forget_drag(w);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty())
    report(w, FileDragStage::dropped, std::move(paths));
  else if (announced)
    report(w, FileDragStage::left);
}

}  // namespace

void GtkShellCallbacks::report_file_drag(GtkShell::Window* w, FileDrag drag) {
  if (w->shell->file_drag_handler_) w->shell->file_drag_handler_(w->label, drag);
}

void GtkShellCallbacks::take_file_drops(GtkShell::Window* w) {
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_motion), w);
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_leave), w);
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drop), w);
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_data), w);
}

}  // namespace amb
