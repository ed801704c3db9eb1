#include "capture/capture_session.h"

#include <thread>
#include <utility>

#include "capture/encode.h"
#include "capture/region.h"
#include "core/caller.h"
#include "core/ui_call.h"
#include "platform/freedesktop/monitor_choice.h"

namespace amb {

WindowSpec capture_window_spec() {
  WindowSpec spec;
  spec.label = std::string(kCaptureLabel);
  spec.url = "capture.html";
  spec.title = "Ambrisa";
  spec.visible = false;  // shown once it covers its monitor
  spec.resizable = false;
  spec.follows_text_scale = false;  // it shows the screen's own pixels
  spec.frame = Frame::undecorated;
  spec.taskbar = Taskbar::skipped;
  spec.stacking = Stacking::always_on_top;
  spec.background = "#000000";  // the page's own black, so the overlay never flashes white
  // A web process of its own, which ends with the overlay and takes whatever the overlay's
  // page held with it. In the process our other pages share, the overlay came up later (tray
  // click to photograph 451 ms against 381 ms, bench/side-by-side.sh).
  return spec;
}

std::optional<MonitorInfo> monitor_for_capture(ScreenPoint pointer,
                                               const std::vector<MonitorInfo>& monitors) {
  if (auto monitor = monitor_containing(pointer, monitors)) return monitor;
  for (const MonitorInfo& monitor : monitors)
    if (monitor.primary) return monitor;
  return std::nullopt;
}

void keep_newest_shots(std::vector<std::string>& shots, std::vector<std::string> regions) {
  for (std::string& region : regions) shots.push_back(std::move(region));
  if (shots.size() > kMaxShots)
    shots.erase(shots.begin(),
                shots.begin() + static_cast<std::ptrdiff_t>(shots.size() - kMaxShots));
}

void CaptureSession::register_commands(Dispatcher& dispatcher) {
  dispatcher.add({"capture_begin", {}, [this](const BridgeCall& call) {
                    const Requester* requester = find_requester(call.caller);
                    if (requester == nullptr) return call.reply->reject("not allowed");
                    begin(requester->label, call.reply);
                  }});
  dispatcher.add({"capture_image", {}, [this](const BridgeCall& call) { image(call); }});
  dispatcher.add({"capture_finish",
                  {{"x0", ArgType::number},
                   {"y0", ArgType::number},
                   {"x1", ArgType::number},
                   {"y1", ArgType::number}},
                  [this](const BridgeCall& call) { finish(call); }});
  for (const bool keep : {true, false}) {
    dispatcher.add(
        {keep ? "capture_done" : "capture_cancel", {}, [this, keep](const BridgeCall& call) {
           if (window_check(call.caller, kCaptureLabel)) end(keep, true);
           call.reply->resolve(nullptr);
         }});
  }
  dispatcher.add({"capture_shown", {}, [this](const BridgeCall& call) {
                    if (window_check(call.caller, kCaptureLabel))
                      ctx_.shell.drop_backdrop(kCaptureLabel);
                    call.reply->resolve(nullptr);
                  }});
  dispatcher.add({"capture_take", {}, [this](const BridgeCall& call) { take(call); }});
}

void CaptureSession::add_requester(std::string label, std::function<void()> bring_back) {
  requesters_.push_back({std::move(label), std::move(bring_back)});
}

const CaptureSession::Requester* CaptureSession::find_requester(const Caller& caller) const {
  for (const Requester& requester : requesters_)
    if (window_check(caller, requester.label)) return &requester;
  return nullptr;
}

void CaptureSession::begin(std::string requester, ReplyPtr reply) {
  {
    std::lock_guard lock(ctx_.state.mutex);
    if (ctx_.state.capturing) {
      if (reply) reply->resolve(nullptr);
      return;
    }
    ctx_.state.capturing = true;
    ctx_.state.capture_requester = requester;
    ctx_.state.regions.clear();
  }
  // The asking window must not be in the photograph. The desktop needs a moment to take a
  // shown window off the screen; one that was hidden already (the popup when the tray starts the
  // capture) leaves nothing to wait for.
  const bool was_shown = ctx_.shell.is_visible(requester).value_or(true);
  ctx_.shell.hide(requester);
  const auto settle = was_shown ? ctx_.settle : std::chrono::milliseconds(0);
  ctx_.run_async([this, requester = std::move(requester), reply = std::move(reply), settle]() mutable {
    photograph_and_show(std::move(requester), std::move(reply), settle);
  });
}

void CaptureSession::photograph_and_show(std::string requester, ReplyPtr reply,
                                         std::chrono::milliseconds settle) {
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  struct Screen {
    Result<ScreenPoint> pointer;
    std::vector<MonitorInfo> monitors;
    bool stale = false;
    std::optional<ScreenRect> focused_last;
  };
  Shell& shell = ctx_.shell;
  auto screen = call_on_ui<Screen>(
      shell,
      [&shell] {
        Screen screen{shell.pointer_position(), shell.monitors(), shell.pointer_is_stale(), {}};
        if (screen.stale) screen.focused_last = shell.last_focused_window();
        return screen;
      },
      ctx_.quitting);
  if (!screen) return;  // the program is quitting
  if (!screen->pointer) return fail(requester, reply, screen->pointer.error());
  const auto monitor =
      screen->stale ? choose_monitor(std::nullopt, screen->focused_last, screen->monitors)
                    : monitor_for_capture(screen->pointer.value(), screen->monitors);
  if (!monitor) return fail(requester, reply, "no monitor");

  Result<RgbaImage> photo = shell.photograph(monitor->area);
  if (!photo) return fail(requester, reply, photo.error());
  if (!photo.value().consistent())
    return fail(requester, reply, "the photograph's pixel buffer is damaged");
  auto taken = std::make_shared<const RgbaImage>(std::move(photo.value()));
  {
    std::lock_guard lock(slot_mutex_);
    slot_ = taken;
    overlay_picture_.clear();
  }
  shell.post([this, requester = std::move(requester), area = monitor->area,
              reply = std::move(reply)] { show_overlay(requester, area, reply); });
  // While the window comes up, so that the page's capture_image finds its picture ready instead
  // of waiting for the encoder on the UI thread.
  Result<std::string> picture = overlay_picture(*taken);
  if (!picture) return;  // capture_image tries again and answers the error
  std::lock_guard lock(slot_mutex_);
  if (slot_ == taken) overlay_picture_ = std::move(picture.value());
}

void CaptureSession::show_overlay(const std::string& requester, const ScreenRect& monitor,
                                  ReplyPtr reply) {
  Shell& shell = ctx_.shell;
  if (!shell.has_window(kCaptureLabel)) {
    try {
      shell.create_window(capture_window_spec());
    } catch (const std::exception& error) {
      return fail(requester, reply, error.what());
    }
  }
  std::shared_ptr<const RgbaImage> photo;
  {
    std::lock_guard lock(slot_mutex_);
    photo = slot_;
  }
  if (photo) shell.set_backdrop(kCaptureLabel, *photo, kOverlayDim);
  shell.move_window(kCaptureLabel, monitor.x, monitor.y);
  shell.resize_window(kCaptureLabel, monitor.width, monitor.height);
  shell.show(kCaptureLabel);
  shell.focus(kCaptureLabel);
  if (reply) reply->resolve(nullptr);
}

void CaptureSession::fail(const std::string& requester, const ReplyPtr& reply, std::string error) {
  {
    std::lock_guard lock(ctx_.state.mutex);
    ctx_.state.capturing = false;
  }
  ctx_.shell.post([this, requester, reply, error = std::move(error)] {
    return_to_requester(requester);
    if (reply) reply->reject(error);
  });
}

void CaptureSession::overlay_closed() {
  bool running = false;
  {
    std::lock_guard lock(ctx_.state.mutex);
    running = ctx_.state.capturing;
  }
  if (running) end(false, false);
}

void CaptureSession::end(bool keep, bool close_overlay) {
  {
    std::lock_guard lock(slot_mutex_);
    slot_.reset();
    overlay_picture_.clear();
  }
  std::string requester;
  {
    std::lock_guard lock(ctx_.state.mutex);
    ctx_.state.capturing = false;
    std::vector<std::string> regions = std::move(ctx_.state.regions);
    ctx_.state.regions.clear();
    if (keep) keep_newest_shots(ctx_.state.shots, std::move(regions));
    requester = ctx_.state.capture_requester;
  }
  if (close_overlay) ctx_.shell.close_window(kCaptureLabel);
  return_to_requester(requester);
}

void CaptureSession::return_to_requester(std::string_view requester) {
  for (const Requester& known : requesters_)
    if (known.label == requester) return known.bring_back();
}

void CaptureSession::image(const BridgeCall& call) {
  if (!window_check(call.caller, kCaptureLabel)) return call.reply->reject("not allowed");
  Result<std::string> picture = Result<std::string>::fail("no capture");
  {
    std::lock_guard lock(slot_mutex_);
    if (!overlay_picture_.empty())
      picture = Result<std::string>::ok(std::exchange(overlay_picture_, {}));
    else if (slot_)
      picture = overlay_picture(*slot_);
  }
  if (!picture) return call.reply->reject(picture.error());
  call.reply->resolve(std::move(picture.value()));
}

void CaptureSession::finish(const BridgeCall& call) {
  if (!window_check(call.caller, kCaptureLabel)) return call.reply->reject("not allowed");
  std::size_t count = 0;
  {
    std::lock_guard lock(ctx_.state.mutex);
    count = ctx_.state.regions.size();
  }
  if (count >= kMaxRegions) return call.reply->resolve(count);

  const RegionFractions fractions{
      call.args.at("x0").get<double>(), call.args.at("y0").get<double>(),
      call.args.at("x1").get<double>(), call.args.at("y1").get<double>()};
  Result<std::string> picture = Result<std::string>::fail("no capture");
  {
    std::lock_guard lock(slot_mutex_);
    if (slot_) {
      if (auto rect = region_pixels(fractions, slot_->width, slot_->height)) {
        Result<RgbaImage> cut = cut_region(*slot_, *rect);
        picture = cut ? region_picture(cut.value()) : Result<std::string>::fail(cut.error());
      } else {
        picture = Result<std::string>::fail("too small");
      }
    }
  }
  if (!picture) return call.reply->reject(picture.error());
  {
    std::lock_guard lock(ctx_.state.mutex);
    ctx_.state.regions.push_back(std::move(picture.value()));
    count = ctx_.state.regions.size();
  }
  call.reply->resolve(count);
}

void CaptureSession::take(const BridgeCall& call) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  if (find_requester(call.caller) != nullptr) {
    std::vector<std::string> shots;
    {
      std::lock_guard lock(ctx_.state.mutex);
      if (call.caller.label == ctx_.state.capture_requester) shots.swap(ctx_.state.shots);
    }
    for (std::string& shot : shots) answer.push_back(std::move(shot));
  }
  call.reply->resolve(std::move(answer));
}

}  // namespace amb
