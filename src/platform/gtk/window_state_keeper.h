// Keeps ".window-state.json": restores a window's saved state when it is built and writes the
// state back (debounced, and once more at exit) whenever it changes.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/window_state.h"

namespace amb {

class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(std::filesystem::path file);
  ~WindowStateKeeper();

  // Applies the saved size, position, maximised, decorations and full-screen state, and returns
  // the saved visibility (nullopt when nothing is saved). Call before the window is shown.
  std::optional<bool> restore(std::string_view label, GtkWindow* window);
  // Starts following the window's changes.
  void track(std::string_view label, GtkWindow* window);
  void save_now();

 private:
  void capture(const std::string& label, GtkWindow* window);
  void schedule_save();
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_visibility(GtkWidget*, gpointer);
  static gboolean on_timer(gpointer);

  struct Tracked;
  std::filesystem::path file_;
  SavedWindows windows_;
  std::vector<std::unique_ptr<Tracked>> tracked_;
  guint timer_ = 0;
};

}  // namespace amb
