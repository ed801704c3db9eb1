#include "platform/gtk/no_gl_driver.h"

#include <EGL/egl.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace amb {
namespace {

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

void open_display_without_gl_driver() {
  {
    // A list naming no file: the dispatcher finds no driver. It reads the list at its first call.
    const ScopedEnv egl_drivers("__EGL_VENDOR_LIBRARY_FILENAMES", "");
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  }
  {
    // GDK reads it as it starts and probes GLX when it opens the display. GDK alone opens it,
    // still on this one thread: GTK's start-up can start GLib's worker threads, and changing the
    // environment while another thread may read it is unsafe. GTK then finds the display open;
    // it reads GDK_GL again, so a value of the user's own still counts, but finds nothing more
    // to probe.
    const ScopedEnv gdk_gl("GDK_GL", "disable");
    if (!gdk_init_check(nullptr, nullptr)) return;
  }
  gtk_init_check(nullptr, nullptr);
}

}  // namespace amb
