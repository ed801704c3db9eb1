// System-wide shortcuts: through the desktop portal in a Wayland session that has one, else
// through X11 key grabs on the root window.
#include "platform/gtk/gtk_shell.h"

// After the shell's headers: Xlib's macros (None, Bool, Status) must not reach them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/gtk/portal_shortcuts.h"
#include "platform/freedesktop/wayland_session.h"

namespace amb {
namespace {

struct Grab {
  KeyCode keycode;
  unsigned modifiers;
  std::function<void()> on_press;
  bool held = false;
  Time last_release = CurrentTime;
};

// Whether one of our shortcuts holds the whole keyboard (from its press to its release).
enum class KeyboardGrab { none, active, ending };

// One shell per process, and one X connection behind it.
struct Grabs {
  std::vector<std::unique_ptr<Grab>> list;
  unsigned lock_modifiers = 0;  // NumLock and CapsLock, which must not stop a shortcut
  int xi_opcode = -1;           // XInput's major opcode: GTK reads focus changes through it
  KeyboardGrab keyboard = KeyboardGrab::none;
  bool filtering = false;
};

Grabs& grabs() {
  static Grabs instance;
  return instance;
}

constexpr unsigned kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The modifier bit that NumLock sets on this server (usually Mod2), or 0.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (!num_lock) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask |= 1u << modifier;
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the lock modifiers, so the shortcut works with NumLock or CapsLock on.
std::vector<unsigned> lock_variants(unsigned locks) {
  std::vector<unsigned> variants{0};
  for (unsigned bit = 1; bit <= locks; bit <<= 1) {
    if (!(locks & bit)) continue;
    const std::size_t n = variants.size();
    for (std::size_t i = 0; i < n; ++i) variants.push_back(variants[i] | bit);
  }
  return variants;
}

bool matches(const Grab& grab, const XKeyEvent& key) {
  return grab.keycode == key.keycode &&
         grab.modifiers == (key.state & kModifierBits & ~grabs().lock_modifiers);
}

Bool find_grabbed_press(Display*, XEvent* event, XPointer found) {
  if (event->type == KeyPress)
    for (auto& grab : grabs().list)
      if (matches(*grab, event->xkey)) *reinterpret_cast<bool*>(found) = true;
  return False;  // only looking: nothing leaves the queue
}

// Whether the key press that activated one of our grabs is among the events already sent to us.
// The server sends the grab's focus events and then that press in one go, so after a round trip
// it is in the queue if it exists.
bool grabbed_press_queued(Display* display) {
  XSync(display, False);
  bool found = false;
  XEvent unused;
  XCheckIfEvent(display, &unused, find_grabbed_press, reinterpret_cast<XPointer>(&found));
  return found;
}

// The mode field of a core or XInput 2 focus event, or nullptr for any other event.
int* focus_mode(XEvent* event) {
  if (event->type == FocusIn || event->type == FocusOut) return &event->xfocus.mode;
  if (event->type != GenericEvent || event->xcookie.extension != grabs().xi_opcode ||
      !event->xcookie.data)
    return nullptr;
  if (event->xcookie.evtype != XI_FocusIn && event->xcookie.evtype != XI_FocusOut) return nullptr;
  return &static_cast<XIFocusInEvent*>(event->xcookie.data)->mode;
}

// While one of our shortcuts holds the keyboard, the server tells our windows that the focus
// went to the grab and back. GTK takes that for a real loss of focus, so a shortcut pressed in
// our focused window would find it unfocused (Ctrl+Shift+O could never hide the main window) and
// our windows' focus-lost rules would fire. Those events are dropped; focus changes the window
// manager makes meanwhile arrive marked "while grabbed", which GTK ignores, so they are passed on
// as ordinary ones.
GdkFilterReturn filter_focus_event(XEvent* event, Display* display) {
  Grabs& all = grabs();
  int* mode = focus_mode(event);
  if (!mode) {
    if (all.keyboard == KeyboardGrab::ending) all.keyboard = KeyboardGrab::none;
    return GDK_FILTER_CONTINUE;
  }
  switch (*mode) {
    case XINotifyGrab:
    case XINotifyPassiveGrab:
      if (all.keyboard != KeyboardGrab::active) {
        if (!grabbed_press_queued(display)) return GDK_FILTER_CONTINUE;  // someone else's grab
        all.keyboard = KeyboardGrab::active;
      }
      return GDK_FILTER_REMOVE;
    case XINotifyUngrab:
    case XINotifyPassiveUngrab:
      if (all.keyboard == KeyboardGrab::none) return GDK_FILTER_CONTINUE;
      all.keyboard = KeyboardGrab::ending;
      return GDK_FILTER_REMOVE;
    case XINotifyWhileGrabbed:
      if (all.keyboard == KeyboardGrab::active) *mode = XINotifyNormal;
      return GDK_FILTER_CONTINUE;
    default:
      if (all.keyboard == KeyboardGrab::ending) all.keyboard = KeyboardGrab::none;
      return GDK_FILTER_CONTINUE;
  }
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  XEvent* event = static_cast<XEvent*>(native);
  Display* display = static_cast<Display*>(data);
  if ((event->type != KeyPress && event->type != KeyRelease) ||
      event->xkey.window != DefaultRootWindow(display))
    return filter_focus_event(event, display);

  Grabs& all = grabs();
  if (all.keyboard == KeyboardGrab::ending) all.keyboard = KeyboardGrab::none;
  const XKeyEvent& key = event->xkey;
  for (auto& grab : all.list) {
    if (grab->keycode != key.keycode) continue;
    if (event->type == KeyRelease) {
      // The modifiers may already be up when the key itself is released.
      if (!grab->held) continue;
      grab->held = false;
      grab->last_release = key.time;
      // The server ends the grab now; its focus events come next.
      all.keyboard = KeyboardGrab::ending;
      return GDK_FILTER_REMOVE;
    }
    if (!matches(*grab, key)) continue;
    // A held key repeats. With detectable auto-repeat the server sends presses alone; without
    // it, each repeated press follows a release that carries the very same time.
    const bool repeat = grab->held || key.time == grab->last_release;
    grab->held = true;
    // Also when none of our windows had the focus (no focus events announced the grab).
    all.keyboard = KeyboardGrab::active;
    if (!repeat) grab->on_press();
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

std::string x_error_text(Display* display, int code) {
  char text[256] = "";
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

std::optional<std::string> grab_key(std::string_view accelerator, std::function<void()> on_press);

void release_grabs();

// The portal's shortcuts: those registered during one turn of the loop go to the desktop
// together, in one session, as the portal wants them.
struct PortalShortcuts {
  std::vector<PortalShortcut> queued;
  std::string app_id;
  // Where the keys are heard from: until the portal has answered, they are on their way to it.
  bool grabbed = false;
  std::function<void()> reach_changed;
};

PortalShortcuts& portal() {
  static PortalShortcuts instance;
  return instance;
}

// Where the portal will not have them, our shortcuts fall back to X11 grabs, which our own
// windows still hear; the keys shown are then ours, not those a desktop named before.
void grab_instead(const std::vector<PortalShortcut>& shortcuts) {
  PortalShortcuts& p = portal();
  if (p.grabbed) return;
  for (const PortalShortcut& shortcut : shortcuts) {
    if (auto error = grab_key(shortcut.spec.accelerator, shortcut.on_press))
      std::fprintf(stderr, "ambrisa: shortcut not registered: %s\n", error->c_str());
    if (shortcut.on_bound) shortcut.on_bound("");
  }
  std::fflush(stderr);
  p.grabbed = true;
  if (p.reach_changed) p.reach_changed();
}

// Back with the portal: the desktop hears the keys everywhere, our grabs would only doubt it.
void portal_heard() {
  PortalShortcuts& p = portal();
  if (!p.grabbed) return;
  release_grabs();
  p.grabbed = false;
  if (p.reach_changed) p.reach_changed();
}

void bind_queued_shortcuts() {
  PortalShortcuts& p = portal();
  std::vector<PortalShortcut> shortcuts = std::move(p.queued);
  p.queued.clear();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return grab_instead(shortcuts);
  // The fallback needs the callbacks the portal session keeps: it gets copies.
  keep_portal_shortcuts(bus, p.app_id, shortcuts,
                        [shortcuts](PortalBinding state, const std::string& reason) {
                          if (state == PortalBinding::bound) return portal_heard();
                          if (!reason.empty())
                            std::fprintf(stderr,
                                         "ambrisa: shortcut not registered: the desktop portal, "
                                         "%s\n",
                                         reason.c_str());
                          // Grabbed anew: a portal that was heard before has its grabs released.
                          grab_instead(shortcuts);
                        });
  g_object_unref(bus);
}

}  // namespace

ShortcutReach GtkShell::shortcut_reach() {
  // Our grabs are X11 ones. Through XWayland the compositor passes keys to X clients only while
  // one of their windows has the focus; only a desktop portal hears them elsewhere.
  GdkDisplay* display = gdk_display_get_default();
  const bool on_x11 = display && GDK_IS_X11_DISPLAY(display);
  if (on_x11 && in_wayland_session() && portal().grabbed) return ShortcutReach::own_windows_only;
  return ShortcutReach::system_wide;
}

void GtkShell::on_shortcut_reach_changed(std::function<void()> changed) {
  portal().reach_changed = std::move(changed);
}

std::optional<std::string> GtkShell::register_shortcut(
    const ShortcutSpec& spec, std::function<void()> on_press,
    std::function<void(std::string keys)> on_bound) {
  // From the start: where the pointer cannot be trusted, the window focused last decides.
  if (in_wayland_session()) track_focus();
  GdkDisplay* display = gdk_display_get_default();
  if (in_wayland_session() && display && GDK_IS_X11_DISPLAY(display)) {
    PortalShortcuts& p = portal();
    p.app_id = options_.app_id;
    if (p.queued.empty())
      g_idle_add(
          [](gpointer) -> gboolean {
            bind_queued_shortcuts();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    p.queued.push_back({spec, std::move(on_press), std::move(on_bound)});
    return std::nullopt;
  }
  return grab_key(spec.accelerator, std::move(on_press));
}

namespace {

std::optional<std::string> grab_key(std::string_view accelerator, std::function<void()> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return "global shortcuts need an X11 display";
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);

  const std::string accel(accelerator);
  guint keyval = 0;
  GdkModifierType gdk_modifiers{};
  gtk_accelerator_parse(accel.c_str(), &keyval, &gdk_modifiers);
  if (keyval == 0) return "not a key combination: " + accel;
  gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &gdk_modifiers);
  char* label_text = gtk_accelerator_get_label(keyval, gdk_modifiers);
  const std::string label = label_text;
  g_free(label_text);

  // GDK key values are X key symbols, and GDK's real modifier bits are X's.
  const KeyCode keycode = XKeysymToKeycode(xdisplay, keyval);
  if (keycode == 0) return label + ": no key on this keyboard produces it";
  const unsigned modifiers = static_cast<unsigned>(gdk_modifiers) & kModifierBits;

  Grabs& all = grabs();
  all.lock_modifiers = LockMask | num_lock_mask(xdisplay);
  const ::Window root = DefaultRootWindow(xdisplay);
  const std::vector<unsigned> variants = lock_variants(all.lock_modifiers);

  // Another client holding the combination shows up as BadAccess, asynchronously: trap it.
  gdk_x11_display_error_trap_push(display);
  for (unsigned extra : variants)
    XGrabKey(xdisplay, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error) {
    // Give back the variants we did get, so a half-registered shortcut never fires.
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : variants) XUngrabKey(xdisplay, keycode, modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error == BadAccess)
      return label + " is taken by another program (" + x_error_text(xdisplay, error) + ")";
    return label + ": " + x_error_text(xdisplay, error);
  }

  // So that holding the keys sends presses without releases in between, where the server can.
  XkbSetDetectableAutoRepeat(xdisplay, True, nullptr);
  if (!all.filtering) {
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(xdisplay, "XInputExtension", &all.xi_opcode, &first_event, &first_error))
      all.xi_opcode = -1;
    // Every event, not only the root window's: the focus events concern our own windows.
    gdk_window_add_filter(nullptr, on_event, xdisplay);
    all.filtering = true;
  }
  all.list.push_back(std::make_unique<Grab>(Grab{keycode, modifiers, std::move(on_press)}));
  return std::nullopt;
}

void release_grabs() {
  GdkDisplay* display = gdk_display_get_default();
  Grabs& all = grabs();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(xdisplay);
    gdk_x11_display_error_trap_push(display);
    for (const auto& grab : all.list)
      for (unsigned extra : lock_variants(all.lock_modifiers))
        XUngrabKey(xdisplay, grab->keycode, grab->modifiers | extra, root);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  all.list.clear();
}

}  // namespace
}  // namespace amb
