// Assembles the program: registers the commands and rules with the shell, runs the setup step,
// and routes what arrives while running (second starts, links).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/page_recovery.h"
#include "app/start_options.h"
#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/tray_item.h"
#include "core/url.h"
#include "platform/shell.h"
#include "update/update_state.h"

namespace asio {
class thread_pool;
}

namespace amb {

class CaptureSession;
class ComputerHost;
class UpdateFlows;
class UpdateLoop;

class App {
 public:
  App(Shell& shell, Origin service, StartOptions options);
  // Stops the update loop, ends running requests early and waits for the runtime's tasks.
  ~App();

  // Runs once on the UI thread when the loop is ready. Throws when a window cannot be built.
  void setup(const std::vector<std::string>& start_args);
  // A second start handed its arguments over.
  void second_start(const std::vector<std::string>& args);
  // A link of the program's own scheme that arrived while running.
  void route_link(std::string_view link);

  AppState& state() { return state_; }
  UpdateState& update_state() { return update_state_; }
  // The tray items that change after start-up; empty until setup has built the tray.
  TrayItems& tray_items() { return tray_items_; }

  // The update flow behind "Check for updates" and desktop_update, started on the runtime.
  void start_update_flow();

 private:
  void register_commands();
  EventVerdict window_event(std::string_view label, WindowEvent event);
  bool allow_navigation(const NavigationRequest& request);

  Shell& shell_;
  Origin service_;
  StartOptions options_;
  Dispatcher dispatcher_;
  AppState state_;
  UpdateState update_state_;
  TrayItems tray_items_;
  PageEnds page_ends_;
  // The asynchronous runtime: the update loop, every update flow and the capture sessions' waits
  // and photographs run on its threads.
  std::unique_ptr<asio::thread_pool> runtime_;
  std::atomic<bool> quitting_{false};
  std::unique_ptr<CaptureSession> capture_;
  // The workspace agents; after the runtime in this list, so it goes first at the end.
  std::unique_ptr<ComputerHost> computer_;
  std::unique_ptr<UpdateFlows> update_flows_;
  std::unique_ptr<UpdateLoop> update_loop_;
  bool set_up_ = false;
};

}  // namespace amb
