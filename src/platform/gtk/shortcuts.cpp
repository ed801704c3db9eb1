// System-wide shortcuts through X11 key grabs on the root window.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <memory>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace amb {
namespace {

struct Grab {
  KeyCode keycode;
  unsigned modifiers;
  std::function<void()> on_press;
  bool held = false;
  Time last_release = CurrentTime;
};

// One shell per process, and one X connection behind it.
struct Grabs {
  std::vector<std::unique_ptr<Grab>> list;
  unsigned lock_modifiers = 0;  // NumLock and CapsLock, which must not stop a shortcut
  bool filtering = false;
};

Grabs& grabs() {
  static Grabs instance;
  return instance;
}

constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask |
                                   Mod3Mask | Mod4Mask | Mod5Mask;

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

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const unsigned modifiers = key.state & kModifierBits & ~grabs().lock_modifiers;
  for (auto& grab : grabs().list) {
    if (grab->keycode != key.keycode) continue;
    if (event->type == KeyRelease) {
      // The modifiers may already be up when the key itself is released.
      if (!grab->held) continue;
      grab->held = false;
      grab->last_release = key.time;
      return GDK_FILTER_REMOVE;
    }
    if (grab->modifiers != modifiers) continue;
    // A held key repeats. With detectable auto-repeat the server sends presses alone; without
    // it, each repeated press follows a release that carries the very same time.
    const bool repeat = grab->held || key.time == grab->last_release;
    grab->held = true;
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

}  // namespace

std::optional<std::string> GtkShell::register_shortcut(std::string_view accelerator,
                                                       std::function<void()> on_press) {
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
  const Window root = DefaultRootWindow(xdisplay);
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
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
    all.filtering = true;
  }
  all.list.push_back(std::make_unique<Grab>(Grab{keycode, modifiers, std::move(on_press)}));
  return std::nullopt;
}

}  // namespace amb
