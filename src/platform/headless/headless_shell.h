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
  void start_drag(std::string_view label) override { log("drag " + std::string(label)); }

  bool open_external(std::string_view url) override;
  bool register_url_scheme() override { return scheme_registration_works; }
  void post(std::function<void()> fn) override { fn(); }
  void quit(int exit_code) override { quit_code = exit_code; }

  void on_bridge_call(BridgeHandler handler) override { bridge = std::move(handler); }
  void on_window_event(WindowEventHandler handler) override { events = std::move(handler); }
  void on_navigation(NavigationHandler handler) override { navigation = std::move(handler); }

  // Test side: deliver a bridge call and collect its outcome.
  Outcome call(std::string command, nlohmann::json args, std::string label, std::string url);

  std::map<std::string, Window> windows;
  std::vector<std::string> operations;  // "show main", "navigate main <url>", ...
  std::vector<std::string> opened;      // addresses handed to the default browser
  std::vector<std::pair<std::string, std::string>> scripts;
  bool fail_queries = false;  // visibility and focus queries fail
  bool scheme_registration_works = true;
  bool fail_create = false;
  std::optional<int> quit_code;

  BridgeHandler bridge;
  WindowEventHandler events;
  NavigationHandler navigation;

 private:
  void log(std::string op) { operations.push_back(std::move(op)); }
  Window* find(std::string_view label);
};

}  // namespace amb
