// The operations the core asks of the desktop: windows by label, their web views, and the
// desktop services. Backends: gtk/ (the real program) and headless/ (core tests).
// Lookups by label answer "absent" (false / nullopt / no-op) rather than throw.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_call.h"

namespace amb {

enum class Frame { decorated, undecorated };
enum class Taskbar { shown, skipped };
enum class Stacking { normal, always_on_top };
enum class FileDrop { native, to_page };

struct WindowSpec {
  std::string label;
  std::string url;  // absolute address, or a path below the embedded pages ("index.html#/x")
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool resizable = true;
  Frame frame = Frame::decorated;
  Taskbar taskbar = Taskbar::shown;
  Stacking stacking = Stacking::normal;
  FileDrop file_drop = FileDrop::to_page;
};

enum class WindowEvent { close_requested, focus_lost };
enum class EventVerdict { proceed, prevent };

// What to do with a top-level navigation or a request for a new window.
enum class NavigationKind { navigate, new_window };
// Whether a user's click or key started the navigation, or a page's script or a frame load.
enum class Initiator { user, page };

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows. create_window reports failure with an exception carrying the system's text.
  virtual void create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<bool> is_focused(std::string_view label) = 0;
  virtual std::optional<std::string> current_url(std::string_view label) = 0;
  virtual bool navigate(std::string_view label, std::string_view url) = 0;
  virtual void eval(std::string_view label, std::string_view script) = 0;
  virtual void start_drag(std::string_view label) = 0;

  // Desktop services.
  virtual bool open_external(std::string_view url) = 0;
  virtual bool register_url_scheme() = 0;
  // Runs fn on the UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual void quit(int exit_code) = 0;

  // Hooks the core installs before run().
  using BridgeHandler = std::function<void(BridgeCall)>;
  using WindowEventHandler = std::function<EventVerdict(std::string_view label, WindowEvent)>;
  using NavigationHandler =
      std::function<bool(std::string_view label, std::string_view url, NavigationKind, Initiator)>;
  virtual void on_bridge_call(BridgeHandler handler) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  // Returns true when the navigation may happen in the window.
  virtual void on_navigation(NavigationHandler handler) = 0;
};

}  // namespace amb
