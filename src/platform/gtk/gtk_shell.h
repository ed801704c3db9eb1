// The real shell: GTK 3 windows hosting WebKitGTK web views, on X11.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/window_state_keeper.h"
#include "platform/shell.h"

namespace amb {

struct GtkShellOptions {
  std::string app_id;          // single-instance name on the session bus
  std::string service_origin;  // trusted https origin of the chat service
  std::string dev_ca_pem;      // extra certificate trusted for the service host; may be empty
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // Single instance: when another instance runs, hands `args` over to it and returns 0 without
  // building anything. Otherwise runs the loop; `setup` runs once when it is ready and
  // `second_start` for every later start. Returns the exit code.
  using ArgsHandler = std::function<void(const std::vector<std::string>& args)>;
  int run(const std::vector<std::string>& args, ArgsHandler setup, ArgsHandler second_start);

  void create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<std::string> current_url(std::string_view label) override;
  bool navigate(std::string_view label, std::string_view url) override;
  void eval(std::string_view label, std::string_view script) override;
  void eval_then(std::string_view label, std::string_view script,
                 std::function<void()> done) override;
  void call_then(std::string_view label, std::string_view function_body, std::string_view text,
                 std::function<void()> done) override;
  std::optional<std::uint64_t> page_serial(std::string_view label) override;
  std::optional<bool> page_responsive(std::string_view label) override;
  void end_page(std::string_view label) override;
  void start_drag(std::string_view label) override;
  std::optional<ScreenRect> outer_bounds(std::string_view label) override;
  void move_window(std::string_view label, int x, int y) override;
  void resize_window(std::string_view label, int width, int height) override;
  void close_window(std::string_view label) override;
  void show_plain_message(std::string_view label, std::string_view text) override;
  void set_backdrop(std::string_view label, const RgbaImage& picture, double dim) override;
  void drop_backdrop(std::string_view label) override;
  Result<ScreenPoint> pointer_position() override;
  std::vector<MonitorInfo> monitors() override;
  Result<RgbaImage> photograph(const ScreenRect& area) override;
  bool pointer_is_stale() override;
  std::optional<ScreenRect> last_focused_window() override;

  std::map<std::string, std::shared_ptr<TrayItem>> create_tray(
      const TraySpec& spec, std::function<void(std::string_view id)> on_menu,
      std::function<void()> on_activate) override;
  void set_tray_tooltip(std::string tooltip) override;
  std::optional<std::string> register_shortcut(
      const ShortcutSpec& spec, std::function<void()> on_press,
      std::function<void(std::string keys)> on_bound) override;
  ShortcutReach shortcut_reach() override;
  void on_shortcut_reach_changed(std::function<void()> changed) override;
  bool notify(std::string_view title, std::string_view body) override;
  std::optional<bool> autostart_enabled() override;
  bool set_autostart(bool enabled) override;
  std::string preferred_language() override;

  bool open_external(std::string_view url) override;
  void choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) override;
  void choose_files(std::string_view owner,
                    std::function<void(std::vector<std::string>)> done) override;
  void reveal_in_file_manager(std::string_view path) override;
  bool register_url_scheme() override;
  void post(std::function<void()> fn) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void quit(int exit_code) override;
  void restart(std::string program, RestartFailureHandler on_failure) override;
  void before_restart(std::function<void()> handler) override {
    before_restart_ = std::move(handler);
  }

  void on_bridge_call(BridgeHandler handler) override { bridge_handler_ = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { event_handler_ = std::move(handler); }
  void on_navigation(NavigationHandler handler) override { nav_handler_ = std::move(handler); }
  void on_file_drag(FileDragHandler handler) override { file_drag_handler_ = std::move(handler); }
  void on_hook_gate(HookGate gate) override { hook_gate_ = std::move(gate); }

  // For the test-only control channel.
  WebKitWebView* web_view(std::string_view label);
  GtkWindow* window(std::string_view label);

  struct Window;  // one window with its web view and bridge secret

 private:
  Window* find(std::string_view label);
  // Starts remembering which of our windows had the keyboard focus last.
  void track_focus();
  // After the loop has ended for a restart: replaces this process with the restart's program.
  // Returns only when that cannot be started.
  void exec_restart(const std::vector<std::string>& args);
  WebKitWebContext* web_context();
  // The desktop's text scale (GTK's gtk-xft-dpi) on every window that follows it, now and
  // whenever it changes (text_scale.cpp).
  void follow_text_scale();
  void apply_text_scale(Window* w);
  std::string resolve_url(std::string_view url) const;

  friend struct GtkShellCallbacks;
  GtkShellOptions options_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<WindowStateKeeper> state_keeper_;
  BridgeHandler bridge_handler_;
  WindowEventHandler event_handler_;
  NavigationHandler nav_handler_;
  FileDragHandler file_drag_handler_;
  HookGate hook_gate_;
  std::uint64_t pages_made_ = 0;  // the last page serial given to a window
  int exit_code_ = 0;
  bool focus_filter_ = false;    // tells keyboard grabs from a real loss of focus
  bool following_text_scale_ = false;
  double text_scale_ = 1.0;
  std::string restart_program_;  // set by restart(); empty for a plain quit
  RestartFailureHandler restart_failed_;  // set by restart()
  std::function<void()> before_restart_;
  // The X display the windows are on, read on the UI thread for photographs taken elsewhere.
  std::string x11_display_name_;
};

}  // namespace amb
