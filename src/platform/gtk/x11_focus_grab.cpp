// Works around X11 reporting a keyboard grab as a loss of focus.
//
// When another client grabs the keyboard (the window manager while it moves a window, a global
// shortcut while its key is down), X sends FocusOut with mode Grab or PassiveGrab, and GTK 3
// passes that on as a plain focus-out, although the focus comes back when the grab ends. The
// popup hides when it loses the focus, so dragging it by its bar would hide it. This filter
// watches the raw focus events and lets only a focus that really moves elsewhere count, also one
// that moves while the grab lasts (mode WhileGrabbed), which GTK does not report at all.
//
// It can go when the shell stops using GTK 3's X11 backend: GTK 4 and Wayland compositors do not
// report grabs as focus changes.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include "platform/gtk/gtk_shell_internal.h"

namespace amb {

// A filter for all windows: X sends focus events to the small child window that GDK gives the
// focus to, not to the toplevel.
GdkFilterReturn GtkShellCallbacks::on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto focus = focus_change(static_cast<XEvent*>(native));
  if (!focus || focus->detail == XINotifyInferior || focus->detail > XINotifyNonlinearVirtual)
    return GDK_FILTER_CONTINUE;  // not about focus, within the window, or about the pointer
  GtkShell::Window* w = owner_of(*static_cast<GtkShell*>(data), focus->display, focus->window);
  if (!w) return GDK_FILTER_CONTINUE;
  if (focus->in) {
    w->keyboard_grabbed = false;
  } else if (focus->mode == XINotifyGrab || focus->mode == XINotifyPassiveGrab) {
    w->keyboard_grabbed = true;
  } else if (focus->mode == XINotifyWhileGrabbed && w->keyboard_grabbed) {
    w->keyboard_grabbed = false;
    // Not from inside GDK's event translation: the rule may hide this very window.
    w->shell->post([shell = w->shell, label = w->label] {
      if (auto* gone = shell->find(label)) report_focus_lost(gone);
    });
  }
  return GDK_FILTER_CONTINUE;
}

// GDK takes its input through XInput 2, so focus changes arrive as its generic events; the
// core events are read too, for servers without it.
std::optional<GtkShellCallbacks::FocusChange> GtkShellCallbacks::focus_change(XEvent* event) {
  if (event->type == FocusIn || event->type == FocusOut) {
    const XFocusChangeEvent& e = event->xfocus;
    return FocusChange{event->type == FocusIn, e.mode, e.detail, e.display, e.window};
  }
  if (event->type != GenericEvent || !event->xcookie.data) return std::nullopt;
  static const int xi_opcode = [&] {
    int opcode = -1, first_event = 0, first_error = 0;
    XQueryExtension(event->xcookie.display, "XInputExtension", &opcode, &first_event, &first_error);
    return opcode;
  }();
  const int type = event->xcookie.evtype;
  if (event->xcookie.extension != xi_opcode || (type != XI_FocusIn && type != XI_FocusOut))
    return std::nullopt;
  const auto* e = static_cast<const XIFocusInEvent*>(event->xcookie.data);
  return FocusChange{type == XI_FocusIn, e->mode, e->detail, e->display, e->event};
}

// Our window whose toplevel is `xid` or its parent.
GtkShell::Window* GtkShellCallbacks::owner_of(GtkShell& shell, Display* display, ::Window xid) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // The window may be gone already (a closed overlay); an unchecked error would end the program.
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  if (gdk_display) gdk_x11_display_error_trap_push(gdk_display);
  if (XQueryTree(display, xid, &root, &parent, &children, &count) && children) XFree(children);
  if (gdk_display) gdk_x11_display_error_trap_pop_ignored(gdk_display);
  for (auto& [label, w] : shell.windows_) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) continue;
    const ::Window top = GDK_WINDOW_XID(gdk);
    if (top == xid || top == parent) return w.get();
  }
  return nullptr;
}

}  // namespace amb
