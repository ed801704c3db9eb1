// An in-memory shell for core tests: records window operations, scripts and opened addresses,
// and answers queries from scripted state.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace amb {

class HeadlessShell final : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    std::string url;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    ScreenRect outer;        // from the window's requested size at 100 %, at (0, 0) until moved
    std::uint64_t page = 0;  // page_serial: one more for every page any window gets
    bool responsive = true;  // what page_responsive answers
  };

  void create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override { return windows.contains(std::string(label)); }
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<std::string> current_url(std::string_view label) override;
  bool navigate(std::string_view label, std::string_view url) override;
  void eval(std::string_view label, std::string_view script) override;
  // Recorded like eval; the page "finishes" at once, or, while `hold_evaluations` is set, only
  // when the test calls finish_evaluations().
  void eval_then(std::string_view label, std::string_view script,
                 std::function<void()> done) override {
    eval(label, script);
    if (hold_evaluations)
      unfinished_evaluations.push_back(std::move(done));
    else
      done();
  }
  // Recorded in `calls`; finishes like eval_then.
  void call_then(std::string_view label, std::string_view function_body, std::string_view text,
                 std::function<void()> done) override {
    calls.push_back({std::string(label), std::string(function_body), std::string(text)});
    if (hold_evaluations)
      unfinished_evaluations.push_back(std::move(done));
    else
      done();
  }
  struct Call {
    std::string label, body, text;
  };
  std::optional<std::uint64_t> page_serial(std::string_view label) override;
  std::optional<bool> page_responsive(std::string_view label) override;
  // Logged as "end page <label>"; the window gets a new page serial, as a page loaded again.
  void end_page(std::string_view label) override;
  std::vector<Call> calls;
  void finish_evaluations() {
    std::vector<std::function<void()>> done;
    done.swap(unfinished_evaluations);
    for (auto& finished : done) finished();
  }
  bool hold_evaluations = false;
  std::vector<std::function<void()>> unfinished_evaluations;
  void start_drag(std::string_view label) override { log("drag " + std::string(label)); }
  std::optional<ScreenRect> outer_bounds(std::string_view label) override;
  void move_window(std::string_view label, int x, int y) override;
  void resize_window(std::string_view label, int width, int height) override;
  void close_window(std::string_view label) override;
  void show_plain_message(std::string_view label, std::string_view text) override {
    log("message " + std::string(label) + " " + std::string(text));
  }
  void set_backdrop(std::string_view label, const RgbaImage& picture, double dim) override {
    log("backdrop " + std::string(label) + " " + std::to_string(picture.width) + "x" +
        std::to_string(picture.height) + " dim " + std::to_string(dim).substr(0, 4));
  }
  void drop_backdrop(std::string_view label) override {
    log("drop backdrop " + std::string(label));
  }
  Result<ScreenPoint> pointer_position() override;
  std::vector<MonitorInfo> monitors() override { return screens; }
  bool pointer_is_stale() override { return stale_pointer; }
  std::optional<ScreenRect> last_focused_window() override { return focused_last; }
  Result<RgbaImage> photograph(const ScreenRect& area) override;

  std::map<std::string, std::shared_ptr<TrayItem>> create_tray(
      const TraySpec& spec, std::function<void(std::string_view id)> on_menu,
      std::function<void()> on_activate) override;
  void set_tray_tooltip(std::string tooltip) override {
    if (tray) tray->tooltip = std::move(tooltip);
  }
  std::optional<std::string> register_shortcut(
      const ShortcutSpec& spec, std::function<void()> on_press,
      std::function<void(std::string keys)> on_bound) override;
  ShortcutReach shortcut_reach() override { return reach; }
  void on_shortcut_reach_changed(std::function<void()> changed) override {
    reach_changed = std::move(changed);
  }
  bool notify(std::string_view title, std::string_view body) override;
  std::optional<bool> autostart_enabled() override { return autostart; }
  bool set_autostart(bool enabled) override;
  std::string preferred_language() override { return language; }

  bool open_external(std::string_view url) override;
  void choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) override;
  // Answers the next of file_answers, or a cancelled dialog when none is left.
  void choose_files(std::string_view owner,
                    std::function<void(std::vector<std::string>)> done) override {
    file_dialogs.emplace_back(owner);
    std::vector<std::string> answer;
    if (!file_answers.empty()) {
      answer = std::move(file_answers.front());
      file_answers.erase(file_answers.begin());
    }
    done(std::move(answer));
  }
  void reveal_in_file_manager(std::string_view path) override { revealed.emplace_back(path); }
  bool register_url_scheme() override { return scheme_registration_works; }
  void post(std::function<void()> fn) override { fn(); }
  // Kept in `timers` until the test lets the time pass (run_timers).
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers.push_back({delay, std::move(fn)});
  }
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  std::vector<Timer> timers;
  // Test side: the time of every timer now waiting passes; they run, first set first, and
  // those they set wait for the next call.
  void run_timers() {
    std::vector<Timer> due;
    due.swap(timers);
    for (Timer& timer : due) timer.fn();
  }
  void quit(int exit_code) override { quit_code = exit_code; }
  // The loop's end is played at once: the handler of before_restart runs first.
  void restart(std::string program, RestartFailureHandler on_failure) override {
    if (restart_hook) restart_hook();
    restarted_into = std::move(program);
    restart_failed = std::move(on_failure);
  }
  void before_restart(std::function<void()> handler) override { restart_hook = std::move(handler); }

  void on_bridge_call(BridgeHandler handler) override { bridge = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { events = std::move(handler); }
  void on_navigation(NavigationHandler handler) override { navigation_handler = std::move(handler); }
  void on_file_drag(FileDragHandler handler) override { file_drag = std::move(handler); }

  // Test side: a navigation request asked by the page the window shows now (its url).
  bool navigation(std::string_view label, std::string_view url, NavigationKind kind,
                  Initiator initiator, FrameScope frame = FrameScope::any);
  // Test side: deliver a bridge call and collect its outcome.
  Outcome call(std::string command, nlohmann::json args, std::string label, std::string url);

  std::map<std::string, Window> windows;
  std::vector<std::string> operations;  // "show main", "navigate main <url>", ...
  std::vector<std::string> opened;      // addresses handed to the default browser
  // Folder dialogs: the owner of each one shown, and the answers they give, first first (a
  // dialog without an answer left is cancelled); paths shown in the file manager.
  std::vector<std::string> folder_dialogs;
  std::vector<FolderChoice> folder_answers;
  std::vector<std::string> file_dialogs;
  std::vector<std::vector<std::string>> file_answers;
  std::vector<std::string> revealed;
  std::vector<std::pair<std::string, std::string>> scripts;
  bool fail_queries = false;  // visibility and focus queries fail
  bool fail_bounds = false;   // outer_bounds answers nullopt
  // Screen for capture: the pointer (nullopt: cannot be read), the monitors, and the picture
  // a photograph answers (nullopt: fails with photo_error); photographed areas are recorded.
  std::optional<ScreenPoint> pointer;
  std::vector<MonitorInfo> screens;
  bool stale_pointer = false;
  std::optional<ScreenRect> focused_last;
  std::optional<RgbaImage> photo;
  std::string photo_error = "the screen cannot be read";
  std::vector<ScreenRect> photographed;
  bool scheme_registration_works = true;
  bool fail_create = false;
  std::optional<int> quit_code;
  std::optional<std::string> restarted_into;
  // Test side: call to play a restart whose program could not be started.
  RestartFailureHandler restart_failed;
  std::function<void()> restart_hook;

  // Tray, shortcuts, notifications, start at login.
  struct FakeTrayItem : TrayItem {
    std::string label;
    bool checked = false;
    std::string key_text;
    void set_label(std::string l) override { label = std::move(l); }
    void set_checked(bool c) override { checked = c; }
    void set_key_text(std::string k) override { key_text = std::move(k); }
  };
  // As built, with the tooltip set since.
  std::optional<TraySpec> tray;
  std::map<std::string, std::shared_ptr<FakeTrayItem>> tray_items;
  std::function<void(std::string_view)> tray_menu;
  std::function<void()> tray_activate;
  std::map<std::string, std::function<void()>> shortcuts;
  std::map<std::string, ShortcutSpec> shortcut_specs;                      // by accelerator
  std::map<std::string, std::function<void(std::string)>> shortcut_bound;  // by accelerator
  std::map<std::string, std::string> taken_shortcuts;  // accelerator -> error text
  ShortcutReach reach = ShortcutReach::system_wide;
  std::function<void()> reach_changed;  // what the core asked to hear when `reach` changes
  std::vector<std::pair<std::string, std::string>> notifications;
  std::optional<bool> autostart = false;
  bool autostart_writes_work = true;
  std::string language = "en_US";

  BridgeHandler bridge;
  WindowEventHandler events;
  NavigationHandler navigation_handler;
  FileDragHandler file_drag;  // test side: call to play files dragged over a window

 private:
  void log(std::string op) { operations.push_back(std::move(op)); }
  Window* find(std::string_view label);
  std::uint64_t pages_made_ = 0;
};

}  // namespace amb
