#include "app/app.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <iostream>

#include "app/access_policy.h"
#include "app/bridge.h"
#include "app/deep_link.h"
#include "app/hand_off.h"
#include "app/main_window.h"
#include "app/navigation_policy.h"
#include "app/quick_window.h"
#include "app/service_page_commands.h"
#include "app/shortcuts.h"
#include "app/tray_menu.h"
#include "app/window_drag_command.h"
#include "capture/capture_session.h"
#include "computer/computer_host.h"
#include "computer/computer_window.h"
#include "computer/drop_hooks.h"
#include "core/config.h"
#include "platform/freedesktop/install_layout.h"
#include "update/release_updater.h"
#include "update/update_flow.h"
#include "update/update_loop.h"

namespace amb {
namespace {

// A copy a package manager owns leaves installing updates to that manager.
UpdateDelivery update_delivery() {
  return running_install_kind() == InstallKind::package_managed ? UpdateDelivery::package_manager
                                                                : UpdateDelivery::self;
}

}  // namespace

App::App(Shell& shell, Origin service, StartOptions options)
    : shell_(shell), service_(std::move(service)), options_(options) {
  runtime_ = std::make_unique<asio::thread_pool>(4);
  // /proc/self/exe tells when the package manager has put a new program in this one's place.
  update_flows_ = std::make_unique<UpdateFlows>(UpdateFlowContext{
      shell_, update_state_, tray_items_, service_.host, std::string(config::kVersion),
      configured_updater_factory(service_.to_string(), &quitting_), std::cerr, update_delivery(),
      service_.to_string() + "/download",
      [] {
        std::error_code ec;
        return replaced_on_disk(std::filesystem::read_symlink("/proc/self/exe", ec));
      },
      launch_program(running_program())});
  capture_ = std::make_unique<CaptureSession>(CaptureContext{
      shell_, state_,
      [this](std::function<void()> task) { asio::post(*runtime_, std::move(task)); }, quitting_});
  ComputerContext computer = computer_context(
      shell_, [this](std::function<void()> task) { asio::post(*runtime_, std::move(task)); });
  computer.service_origin = service_.to_string();
  computer_ = std::make_unique<ComputerHost>(std::move(computer));
  register_commands();
  shell_.on_bridge_call(
      [this](BridgeCall call) { handle_bridge_call(dispatcher_, service_, call); });
  shell_.on_window_event(
      [this](std::string_view label, WindowEvent event) { return window_event(label, event); });
  shell_.on_navigation([this](const NavigationRequest& request) { return allow_navigation(request); });
  shell_.on_hook_gate([this](std::string_view label, std::string_view page) {
    return trusted_page(label, page, service_);
  });
  shell_.on_file_drag([this](std::string_view label, const FileDrag& drag) {
    if (label == kComputerLabel) file_drag(shell_, computer_->drops(), drag);
  });
  // An installed update replaces this process before anything here is destroyed: the agents
  // end as at "Quit", with their grace, or they would run on with nobody reading them.
  shell_.before_restart([this] { computer_->stop_all_and_wait(); });
}

void App::register_commands() {
  register_window_drag_command(dispatcher_, shell_);
  ServicePageContext service_page{shell_, state_, update_state_, service_};
  service_page.start_manual_update = [this] { start_update_flow(); };
  service_page.delivery = update_delivery();
  register_service_commands(dispatcher_, std::move(service_page));
  register_quick_window_commands(dispatcher_, shell_);
  register_hand_off_commands(dispatcher_, {shell_, state_, service_});
  capture_->register_commands(dispatcher_);
  capture_->add_requester(std::string(kQuickLabel), [this] {
    return_to_quick(shell_, state_, std::chrono::steady_clock::now());
  });
  computer_->register_commands(dispatcher_);
  capture_->add_requester(std::string(kComputerLabel),
                          [this] { return_to_computer_window(shell_); });
}

void App::setup(const std::vector<std::string>& start_args) {
  if (set_up_) return;
  set_up_ = true;

  std::vector<std::string> links;
  // The first link of ours decides, also one that does not parse (it opens the chat page).
  for (const std::string& arg : start_args)
    if (is_deep_link(arg)) links.push_back(arg);

  shell_.create_window(main_window_spec(start_address(links), !options_.hidden));
  WindowSpec quick = quick_window_spec(ui_language(shell_.preferred_language()));
  // The popup's page loads once the start-up is over (or when it is shown before): its web
  // process starting beside the main window's held up the chat page (bench/side-by-side.sh).
  quick.load_delay = std::chrono::seconds(2);
  shell_.create_window(quick);
  TrayActions actions = tray_actions(shell_, service_, tray_items_);
  actions["update"] = [this] { start_update_flow(); };
  actions["capture"] = [this] { capture_->begin(std::string(kQuickLabel), nullptr); };
  actions["computer"] = [this] { computer_->open_window(); };
  actions["quit"] = [this] {
    computer_->stop_all();
    shell_.quit(0);
  };
  tray_items_ = set_up_tray(shell_, std::move(actions));

  // The desktop may bind other keys than ours, and tells which after the tray is built.
  register_shortcuts(shell_, std::cerr, ui_language(shell_.preferred_language()),
                     [this] { show_shortcut_keys(shell_, tray_items_); });

  // A failed registration only means links will not reach us; the program works on.
  shell_.register_url_scheme();

  update_loop_ = std::make_unique<UpdateLoop>(runtime_->get_executor(), default_update_schedule(),
                                              [this] { update_flows_->check(CheckMode::silent); });
  update_loop_->start();
}

App::~App() {
  quitting_ = true;
  if (update_loop_) update_loop_->stop();
  runtime_->join();
}

void App::start_update_flow() {
  asio::post(*runtime_, [this] { update_flows_->run_flow(); });
}

void App::second_start(const std::vector<std::string>& args) {
  bool any_link = false;
  for (const std::string& arg : args) {
    // A garbled link of ours is routed too (to the chat page) rather than doing nothing.
    if (is_deep_link(arg)) route_link(arg);
    if (is_program_link(arg)) any_link = true;
  }
  if (!any_link) bring_up_main(shell_);
}

void App::route_link(std::string_view link) {
  switch (link_target(link)) {
    case LinkTarget::quick:
      show_quick(shell_);
      return;
    case LinkTarget::computer:
      computer_->open_window();
      return;
    case LinkTarget::main:
      if (auto path = deep_link_path(link)) navigate_main(shell_, service_.to_string() + *path);
      return;
  }
}

EventVerdict App::window_event(std::string_view label, WindowEvent event) {
  switch (event) {
    case WindowEvent::close_requested:
      if (label == kCaptureLabel) {
        // Closed by the window manager: a cancel, so that later sessions are not refused.
        capture_->overlay_closed();
        return EventVerdict::proceed;
      }
      shell_.hide(label);
      return EventVerdict::prevent;
    case WindowEvent::focus_lost:
      if (label == kQuickLabel) quick_focus_lost(shell_, state_, std::chrono::steady_clock::now());
      return EventVerdict::proceed;
    case WindowEvent::page_ended:
      recover_page(shell_, page_ends_, label, std::chrono::steady_clock::now(),
                   ui_language(shell_.preferred_language()), std::cerr);
      return EventVerdict::proceed;
  }
  return EventVerdict::proceed;
}

bool App::allow_navigation(const NavigationRequest& request) {
  switch (decide_navigation(request, service_)) {
    case NavOutcome::load:
      return true;
    case NavOutcome::route_deep_link:
      route_link(request.url);
      return false;
    case NavOutcome::open_externally:
      shell_.open_external(request.url);
      return false;
    case NavOutcome::refuse: {
      // The scheme only: the rest of an address may carry what is nobody's business.
      const auto url = parse_url(request.url);
      std::cerr << "ambrisa: not handing a \"" << (url ? url->scheme : std::string("?"))
                << ":\" address from the " << request.label
                << " window to another program; only web, mail and telephone addresses go there"
                << std::endl;
      return false;
    }
    case NavOutcome::block:
      return false;
  }
  return false;
}

}  // namespace amb
