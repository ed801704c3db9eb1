// The operations the core asks of the desktop: windows by label, their web views, and the
// desktop services. Backends: gtk/ (the real program) and headless/ (core tests).
// Lookups by label answer "absent" (false / nullopt / no-op) rather than throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge_call.h"
#include "core/result.h"
#include "core/rgba_image.h"
#include "core/tray_item.h"

namespace amb {

enum class Frame { decorated, undecorated };
enum class Taskbar { shown, skipped };
enum class Stacking { normal, always_on_top };
enum class FileDrop { native, to_page };
// Where a window's page runs: in a web process of its own, or in the one every window of ours
// that shows only the program's own pages shares (a page from the network never joins it).
enum class WebProcess { own, shared_by_own_pages };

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
  WebProcess web_process = WebProcess::own;
  // Painted before the first page draws, so a dark page never flashes white; empty: default.
  std::string background;
  // How long after its creation the window's page starts loading; zero: at once. A window nobody
  // sees yet so leaves the machine to the one the user waits for. Shown or focused before then,
  // the window loads its page at once and comes up when the page has loaded, never empty.
  std::chrono::milliseconds load_delay{0};
  // The page is zoomed by the desktop's text scale, and a window of fixed size grows with it.
  // Off for a page that shows the screen's own pixels.
  bool follows_text_scale = true;
};

// Screen rectangles in physical (device) pixels, the unit window placement works in.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenPoint {
  int x = 0, y = 0;
};

// A monitor's full area (not its work area) and its scale factor (1.5 at 150 %).
struct MonitorInfo {
  ScreenRect area;
  double scale = 1.0;
  bool primary = false;
};

// The monitor whose area holds `point`; nullopt when none does.
inline std::optional<MonitorInfo> monitor_containing(ScreenPoint point,
                                                     const std::vector<MonitorInfo>& monitors) {
  for (const MonitorInfo& monitor : monitors) {
    const ScreenRect& a = monitor.area;
    if (point.x >= a.x && point.y >= a.y && point.x - a.x < a.width && point.y - a.y < a.height)
      return monitor;
  }
  return std::nullopt;
}

// page_ended: the process that ran the window's page went away (a crash, the kernel's
// out-of-memory killer); the window shows nothing until it loads a page again.
enum class WindowEvent { close_requested, focus_lost, page_ended };
enum class EventVerdict { proceed, prevent };

// Files dragged from another program over a window whose spec asks for FileDrop::native: they
// came in (`paths` holds what the drag carries), went out again, or were dropped (`paths`: the
// dropped files). A drop ends the drag without a separate `left`. Only local files count: a drag
// that carries none is not reported, and the window's page never sees any of it.
enum class FileDragStage { entered, left, dropped };
struct FileDrag {
  FileDragStage stage = FileDragStage::entered;
  std::vector<std::string> paths;
};

// What to do with a top-level navigation or a request for a new window.
enum class NavigationKind { navigate, new_window };
// Whether a user's click or key started the navigation, or a page's script or a frame load.
enum class Initiator { user, page };
// Which frame asks. A navigation request does not tell the main frame from a frame inside the
// page; the main frame's load is asked about again, as such, once its response arrives (or it
// fails without one).
enum class FrameScope { main, any };

struct NavigationRequest {
  std::string_view label;
  std::string_view url;
  NavigationKind kind = NavigationKind::navigate;
  Initiator initiator = Initiator::page;
  FrameScope frame = FrameScope::any;
  // The document committed in the window: the page that shows, not the one being loaded.
  std::optional<std::string> page_url;
  // The document that asked, which may be a frame inside page_url, as far as WebKit tells it
  // (the referrer it sends, often the origin only); nullopt when it does not.
  std::optional<std::string> source_url;
};

enum class ShortcutReach { system_wide, own_windows_only };

// A system-wide key combination. Desktops that let the user pick the keys list it by its
// description and keep the user's choice under its id across starts.
struct ShortcutSpec {
  std::string accelerator;  // GTK's form: "<Control><Shift>o"
  std::string id;           // stable, letters, digits and '-'
  std::string description;  // in the UI language
};

enum class TrayEntryKind { item, check_item, separator };

struct TrayEntry {
  std::string id;  // empty for separators
  TrayEntryKind kind = TrayEntryKind::item;
  std::string label;
  std::string key_text;  // shown beside the label; binds nothing
  bool checked = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayEntry> menu;
  std::span<const std::uint8_t> rgba;  // icon_size x icon_size, straight RGBA
  int icon_size = 64;
};

// A desktop notification's texts.
struct NotificationText {
  std::string title;
  std::string body;
  bool operator==(const NotificationText&) const = default;
};
using RestartFailureHandler = std::function<NotificationText(std::string reason)>;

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
  // Like eval, then runs `done` on the UI thread once the page has run the script (or it could
  // not run). A caller that waits for it keeps its scripts from piling up ahead of a busy page.
  virtual void eval_then(std::string_view label, std::string_view script,
                         std::function<void()> done) {
    eval(label, script);
    done();
  }
  // Runs `function_body` as the body of a function of one parameter, `text`, given this string,
  // then `done` as in eval_then. For data sent to a page again and again: the body is the same
  // each time, so the page compiles it once, where a script that carries its data is compiled
  // anew each time and the engine keeps what it compiled.
  virtual void call_then(std::string_view label, std::string_view function_body,
                         std::string_view text, std::function<void()> done) = 0;
  // A number for the page the window runs now, another one once the window is made anew, commits
  // another document or its page's process ends: a `done` still awaited from an earlier page may
  // never come. nullopt without the window.
  virtual std::optional<std::uint64_t> page_serial(std::string_view label) = 0;
  // Whether the process that runs the window's page answers, as far as the engine knows (it
  // asks when it has reason to: input waiting, a page in the background); nullopt without the
  // window.
  virtual std::optional<bool> page_responsive(std::string_view label) = 0;
  // Ends the process that runs the window's page, and with it the pages of every window that
  // shares it (WebProcess::shared_by_own_pages); each reports WindowEvent::page_ended.
  virtual void end_page(std::string_view label) = 0;
  virtual void start_drag(std::string_view label) = 0;
  // The window's outer rectangle (frame included), also while it is hidden.
  virtual std::optional<ScreenRect> outer_bounds(std::string_view label) = 0;
  // Places the outer top-left corner; works on a hidden window, which then shows there.
  virtual void move_window(std::string_view label, int x, int y) = 0;
  // Sets the window's size in physical pixels, also for one that the user cannot resize.
  virtual void resize_window(std::string_view label, int width, int height) = 0;
  // Destroys the window (no close request, no hiding); its label is free again at once.
  virtual void close_window(std::string_view label) = 0;
  // Replaces the window's page with a plain page that shows `text` and runs no script.
  virtual void show_plain_message(std::string_view label, std::string_view text) = 0;
  // Shows `picture` in place of the window's page, stretched over the whole window and darkened
  // by `dim` (the share of black laid over it, 0 to 1), from the window's next frame until
  // drop_backdrop: the page meanwhile loads and draws unseen. Replaces an earlier picture.
  virtual void set_backdrop(std::string_view label, const RgbaImage& picture, double dim) = 0;
  // Shows the window's page again in place of its backdrop; nothing when it has none.
  virtual void drop_backdrop(std::string_view label) = 0;

  // Screen. The pointer in physical pixels; an error text when it cannot be read.
  virtual Result<ScreenPoint> pointer_position() = 0;
  // Whether the pointer's position may be out of date: under XWayland it stops changing while
  // the pointer is over native Wayland windows. A stale position must not choose a monitor.
  virtual bool pointer_is_stale() { return false; }
  // The outer rectangle of the program's window that had the keyboard focus last; nullopt when
  // none has had it.
  virtual std::optional<ScreenRect> last_focused_window() { return std::nullopt; }
  // Every monitor, in the desktop's order; empty when there is none or they cannot be read.
  virtual std::vector<MonitorInfo> monitors() = 0;
  // The pixels now shown inside `area` (physical pixels), alpha 255. Callable from any thread.
  virtual Result<RgbaImage> photograph(const ScreenRect& area) = 0;

  // Tray icon and menu. Throws when the menu or the icon cannot be built. Returns the entries
  // that can change later, by id. on_activate: the icon's primary (left) click.
  virtual std::map<std::string, std::shared_ptr<TrayItem>> create_tray(
      const TraySpec& spec, std::function<void(std::string_view id)> on_menu,
      std::function<void()> on_activate) = 0;
  // Replaces the tray icon's tooltip, on the UI thread; nothing before create_tray.
  virtual void set_tray_tooltip(std::string tooltip) = 0;
  // System-wide key combination; on_press runs on key press only. Returns the error text when
  // the combination cannot be registered. Where the desktop decides which keys it gets, on_bound
  // receives them in the desktop's own words once known, and again whenever the user changes
  // them (an empty text: the user bound none).
  virtual std::optional<std::string> register_shortcut(
      const ShortcutSpec& spec, std::function<void()> on_press,
      std::function<void(std::string keys)> on_bound) = 0;
  // Where registered shortcuts are heard: from every application, or only while one of the
  // program's own windows has the focus (X11 grabs under a Wayland session).
  virtual ShortcutReach shortcut_reach() = 0;
  // Runs `changed` on the UI thread each time shortcut_reach() comes to answer otherwise after
  // the shortcuts were registered (the desktop's shortcut service found late, lost, or back).
  virtual void on_shortcut_reach_changed(std::function<void()> changed) { (void)changed; }
  // Asks the desktop to show a notification without waiting for it; true when the request went
  // out (not that the desktop showed it).
  virtual bool notify(std::string_view title, std::string_view body) = 0;
  // Start at login: nullopt when the state cannot be read.
  virtual std::optional<bool> autostart_enabled() = 0;
  virtual bool set_autostart(bool enabled) = 0;
  // The user's first preferred UI language ("de_DE", "en"), empty when unknown.
  virtual std::string preferred_language() = 0;

  // Desktop services.
  virtual bool open_external(std::string_view url) = 0;
  // The folder dialog, owned by the window `owner` and never blocking the loop: `done` runs on
  // the UI thread with the chosen folder's path, nullopt when the user cancelled, or the error
  // text when the answer is not a local path.
  using FolderChoice = Result<std::optional<std::string>>;
  virtual void choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) = 0;
  // The file dialog for several files, owned and run like choose_folder: `done` gets the chosen
  // files' local paths (any that is not a local path left out), none when the user cancelled.
  virtual void choose_files(std::string_view owner,
                            std::function<void(std::vector<std::string>)> done) = 0;
  // Asks the file manager to show `path` selected in its folder, without waiting; when none
  // answers, opens the folder that holds it with the default handler. Failures are ignored.
  virtual void reveal_in_file_manager(std::string_view path) = 0;
  virtual bool register_url_scheme() = 0;
  // Runs fn on the UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the UI thread once `delay` has passed; from the UI thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void quit(int exit_code) = 0;
  // Ends the program as quit does, then starts `program` in this process's place with the
  // start options this one was given (an installed update); callable from any thread. When
  // `program` cannot be started, `on_failure` gets the system's reason once the loop has ended
  // (so it must neither post nor notify) and answers the notification to show about it; the
  // shell shows it and starts this program again in its place.
  virtual void restart(std::string program, RestartFailureHandler on_failure) = 0;
  // Runs `handler` on the UI thread once the loop has ended for a restart, before the new
  // program takes this one's place: what must not outlive this program is ended there (nothing
  // else would: the new program does not know it, and this one's destructors never run).
  virtual void before_restart(std::function<void()> handler) = 0;

  // Hooks the core installs before run().
  using BridgeHandler = std::function<void(BridgeCall)>;
  using WindowEventHandler = std::function<EventVerdict(std::string_view label, WindowEvent)>;
  using NavigationHandler = std::function<bool(const NavigationRequest&)>;
  using FileDragHandler = std::function<void(std::string_view label, const FileDrag&)>;
  virtual void on_bridge_call(BridgeHandler handler) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void on_file_drag(FileDragHandler handler) = 0;
  // Returns true when the navigation may happen in the window.
  virtual void on_navigation(NavigationHandler handler) = 0;
  // Whether a native hook may run in the window `label` while its committed document is
  // `page_url`. Once a gate is set, eval runs a script only where it says yes, and never in a
  // window that shows no document yet.
  using HookGate = std::function<bool(std::string_view label, std::string_view page_url)>;
  virtual void on_hook_gate(HookGate gate) { (void)gate; }
};

}  // namespace amb
