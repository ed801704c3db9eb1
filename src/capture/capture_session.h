// The screen-capture session: photograph the monitor under the pointer, let the overlay page cut
// regions out of it, and hand the pictures to the window that asked. Windows that may ask
// register themselves with a way to bring them back; capture knows no other window by name.
// Owns the capture commands.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "core/bridge_call.h"
#include "core/caller.h"
#include "core/dispatcher.h"
#include "core/rgba_image.h"
#include "core/window_labels.h"
#include "platform/shell.h"

namespace amb {

inline constexpr std::size_t kMaxShots = 8;
inline constexpr std::size_t kMaxRegions = 8;
// The overlay page's dimming layer, rgba(0, 0, 0, .45). The window shows the photograph itself,
// darkened as much, from its first frame until the page says it shows it (capture_shown).
inline constexpr double kOverlayDim = 0.45;

// The window the overlay page lives in; shown only once it covers its monitor.
WindowSpec capture_window_spec();

// The monitor containing `pointer`, else the primary one, else nullopt.
std::optional<MonitorInfo> monitor_for_capture(ScreenPoint pointer,
                                               const std::vector<MonitorInfo>& monitors);

// Appends `regions` to `shots`, then drops the oldest until at most kMaxShots remain.
void keep_newest_shots(std::vector<std::string>& shots, std::vector<std::string> regions);

struct CaptureContext {
  Shell& shell;
  AppState& state;
  // Runs a task on the asynchronous runtime (tests run it in place).
  std::function<void(std::function<void()>)> run_async;
  const std::atomic<bool>& quitting;
  // Lets the desktop take the requester it hid off the screen before the photograph.
  std::chrono::milliseconds settle{260};
};

class CaptureSession {
 public:
  explicit CaptureSession(CaptureContext context) : ctx_(std::move(context)) {}

  // Lets the window `label` start captures and take their pictures. `bring_back` runs on the UI
  // thread when a session it started ends (kept, cancelled or failed): it shows the window again
  // and tells its page, opening the window when it was closed meanwhile. Register before run().
  void add_requester(std::string label, std::function<void()> bring_back);

  // capture_begin, capture_image, capture_finish, capture_done, capture_cancel, capture_take, and
  // capture_shown: the overlay page shows the photograph, so the window's own copy may go.
  void register_commands(Dispatcher& dispatcher);

  // Starts a session for the registered window `requester`. `reply`, when given, is answered
  // null once the overlay is up (or at once when a session already runs), or with the error
  // text of a failed session. Call on the UI thread.
  void begin(std::string requester, ReplyPtr reply);

  // The overlay went away without capture_done or capture_cancel (the window manager closed
  // it): the session ends as a cancel, so the next one is not refused as busy.
  void overlay_closed();

 private:
  // The part of begin that runs on the runtime: settle, find the monitor, photograph it.
  void photograph_and_show(std::string requester, ReplyPtr reply, std::chrono::milliseconds settle);
  // On the UI thread: builds or reuses the overlay and brings it up over `monitor`.
  void show_overlay(const std::string& requester, const ScreenRect& monitor, ReplyPtr reply);
  void fail(const std::string& requester, const ReplyPtr& reply, std::string error);
  // capture_done (keep) and capture_cancel; the overlay is already going when the window
  // manager closed it.
  void end(bool keep, bool close_overlay);
  void return_to_requester(std::string_view requester);

  void image(const BridgeCall& call);
  void finish(const BridgeCall& call);
  void take(const BridgeCall& call);

  struct Requester {
    std::string label;
    std::function<void()> bring_back;
  };
  // The registered requester whose window is calling; nullptr for any other caller.
  const Requester* find_requester(const Caller& caller) const;

  CaptureContext ctx_;
  std::vector<Requester> requesters_;
  // The running session's photograph, and the overlay's JPEG of it once made ahead of the page's
  // capture_image. Their own lock, never taken together with the state's.
  std::mutex slot_mutex_;
  std::shared_ptr<const RgbaImage> slot_;
  std::string overlay_picture_;
};

}  // namespace amb
