#include "app/quick_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

using Ops = std::vector<std::string>;

const Origin kService{"https", "svc.example", 443};
constexpr const char* kQuickPage = "app://localhost/quick.html";

// The pointer somewhere inside `monitor`, the only monitor there is.
void pointer_on(HeadlessShell& shell, const MonitorInfo& monitor) {
  shell.screens = {monitor};
  shell.pointer = ScreenPoint{monitor.area.x + monitor.area.width - 1, monitor.area.y + 1};
}

// The program after its setup step, with the quick window hidden and nothing recorded yet.
struct Fixture {
  HeadlessShell shell;
  App app{shell, kService, StartOptions{}};
  Fixture() {
    app.setup({});
    shell.operations.clear();
  }
  HeadlessShell::Window& quick() { return shell.windows.at("quick"); }
  std::vector<std::string> quick_scripts() const {
    std::vector<std::string> out;
    for (const auto& [label, script] : shell.scripts)
      if (label == "quick") out.push_back(script);
    return out;
  }
};

TEST(QuickPlacement, CentredAQuarterDownInPhysicalPixelsWithTruncatingDivision) {
  struct Row {
    const char* what;
    ScreenRect monitor;
    int window_width;
    ScreenPoint expected;
  } rows[] = {
      {"primary 1080p", {0, 0, 1920, 1080}, 680, {620, 270}},
      {"left of the primary", {-1920, 0, 1920, 1080}, 680, {-1300, 270}},
      {"above and left", {-1280, -1024, 1280, 1024}, 680, {-980, -768}},
      {"150 % scale: the window is 1020 wide", {0, 0, 2880, 1620}, 1020, {930, 405}},
      {"150 % scale, left and above", {-2880, -1620, 2880, 1620}, 1020, {-1950, -1215}},
      {"odd remainder is dropped", {0, 0, 1366, 769}, 681, {342, 192}},
      {"narrower than the window: toward zero, not down", {0, 0, 600, 800}, 681, {-40, 200}},
      {"odd height above the primary", {0, -1003, 1000, 1003}, 680, {160, -753}},
  };
  for (const Row& row : rows) {
    const ScreenPoint at = quick_window_position(row.monitor, row.window_width);
    EXPECT_EQ(at.x, row.expected.x) << row.what;
    EXPECT_EQ(at.y, row.expected.y) << row.what;
  }
}

TEST(QuickWindow, BuiltHiddenRightAfterTheMainWindowWithItsAttributes) {
  HeadlessShell shell;
  App app(shell, kService, StartOptions{});
  app.setup({});
  ASSERT_GE(shell.operations.size(), 2u);
  EXPECT_EQ(shell.operations[0], "create main index.html visible");
  EXPECT_EQ(shell.operations[1], "create quick quick.html hidden");

  const WindowSpec& spec = shell.windows.at("quick").spec;
  EXPECT_EQ(spec.title, "Ambrisa quick ask");
  EXPECT_EQ(std::tie(spec.width, spec.height), std::make_tuple(680, 156));
  EXPECT_FALSE(spec.resizable);
  EXPECT_EQ(spec.frame, Frame::undecorated);
  EXPECT_EQ(spec.stacking, Stacking::always_on_top);
  EXPECT_EQ(spec.taskbar, Taskbar::skipped);
  EXPECT_EQ(spec.file_drop, FileDrop::to_page);

  HeadlessShell german;
  german.language = "de_AT";
  App app_de(german, kService, StartOptions{.hidden = true});
  app_de.setup({});
  EXPECT_EQ(german.windows.at("quick").spec.title, "Ambrisa Schnellfrage");
}

TEST(QuickWindow, ShowPlacesOnThePointersMonitorThenShowsFocusesAndCallsTheHook) {
  Fixture f;
  pointer_on(f.shell, MonitorInfo{{-2880, -1620, 2880, 1620}, 1.5});
  f.quick().outer.width = 1020;  // 680 logical pixels at 150 %
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations, (Ops{"move quick -1950 -1215", "show quick", "focus quick"}));
  EXPECT_EQ(f.quick_scripts(), (Ops{"window.__quickShown && window.__quickShown()"}));

  // The window's width cannot be read: centred as if it were 680 wide.
  f.shell.operations.clear();
  f.shell.fail_bounds = true;
  pointer_on(f.shell, MonitorInfo{{1920, 0, 1280, 1024}, 1.0});
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations.front(), "move quick 2220 256");

  // Pointer or monitor unknown: the window keeps its last place, the rest still happens.
  f.shell.operations.clear();
  f.shell.pointer.reset();
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations, (Ops{"show quick", "focus quick"}));
  EXPECT_EQ(f.quick_scripts().size(), 3u);
}

TEST(QuickWindow, AStalePointerGivesWayToTheWindowFocusedLast) {
  Fixture f;
  const MonitorInfo left{{0, 0, 1920, 1080}, 1.0, true};
  const MonitorInfo right{{1920, 0, 2560, 1440}, 1.0, false};
  f.shell.screens = {left, right};
  f.shell.pointer = ScreenPoint{100, 100};  // where the pointer last left an X window
  f.quick().outer.width = 680;
  f.shell.stale_pointer = true;
  f.shell.focused_last = ScreenRect{2500, 300, 800, 600};
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations.front(), "move quick 2860 360");
  // None of ours had the focus: the primary monitor.
  f.shell.operations.clear();
  f.shell.pointer = ScreenPoint{3000, 100};
  f.shell.focused_last.reset();
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations.front(), "move quick 620 270");
  // A fresh pointer decides as ever.
  f.shell.operations.clear();
  f.shell.stale_pointer = false;
  show_quick(f.shell);
  EXPECT_EQ(f.shell.operations.front(), "move quick 2860 360");
}

TEST(QuickWindow, ToggleHidesWhenVisibleAndShowsOtherwise) {
  Fixture f;
  pointer_on(f.shell, MonitorInfo{{0, 0, 1920, 1080}, 1.0});
  toggle_quick(f.shell);
  EXPECT_TRUE(f.quick().visible && f.quick().focused);
  toggle_quick(f.shell);
  EXPECT_FALSE(f.quick().visible);

  // A failed visibility query counts as hidden: show, never hide.
  f.shell.fail_queries = true;
  f.quick().visible = true;
  f.shell.operations.clear();
  toggle_quick(f.shell);
  EXPECT_EQ(f.shell.operations, (Ops{"move quick 620 270", "show quick", "focus quick"}));

  HeadlessShell empty;  // no quick window: nothing at all
  pointer_on(empty, MonitorInfo{{0, 0, 1920, 1080}, 1.0});
  toggle_quick(empty);
  show_quick(empty);
  EXPECT_TRUE(empty.operations.empty());
  EXPECT_TRUE(empty.scripts.empty());
}

TEST(QuickWindow, LosingTheFocusHidesItExceptWhileCapturing) {
  Fixture f;
  show_quick(f.shell);
  f.app.state().capturing = true;
  f.shell.events("quick", WindowEvent::focus_lost);
  EXPECT_TRUE(f.quick().visible);

  f.app.state().capturing = false;  // the session is over: the next loss of focus hides it
  f.shell.events("quick", WindowEvent::focus_lost);
  EXPECT_FALSE(f.quick().visible);

  // Only the quick window has this rule.
  f.shell.windows.at("main").visible = true;
  f.shell.events("main", WindowEvent::focus_lost);
  EXPECT_TRUE(f.shell.windows.at("main").visible);

  // A close request hides the same window rather than destroying it.
  show_quick(f.shell);
  EXPECT_EQ(f.shell.events("quick", WindowEvent::close_requested), EventVerdict::prevent);
  EXPECT_TRUE(f.shell.has_window("quick"));
  EXPECT_FALSE(f.quick().visible);
}

// Back from a capture, the window manager may hand the focus from the closed overlay to the
// window focused before it; the window takes it back once, within the grace, and only then.
TEST(QuickWindow, BackFromACaptureItTakesTheFocusBackOnceWithinTheGrace) {
  using namespace std::chrono_literals;
  Fixture f;
  AppState& state = f.app.state();
  const auto t = std::chrono::steady_clock::time_point{} + 1h;
  return_to_quick(f.shell, state, t);
  ASSERT_TRUE(f.quick().visible);
  f.shell.operations.clear();
  quick_focus_lost(f.shell, state, t + 300ms);
  EXPECT_TRUE(f.quick().visible);
  EXPECT_EQ(f.shell.operations, (Ops{"focus quick"}));
  quick_focus_lost(f.shell, state, t + 400ms);  // the user went elsewhere after all
  EXPECT_FALSE(f.quick().visible);

  // Put away with Escape right after coming back: the focus leaves with it, nothing shows it again.
  return_to_quick(f.shell, state, t);
  hide_quick(f.shell);
  f.shell.operations.clear();
  quick_focus_lost(f.shell, state, t + 100ms);
  EXPECT_FALSE(f.quick().visible);
  EXPECT_EQ(std::count(f.shell.operations.begin(), f.shell.operations.end(), "focus quick"), 0);

  return_to_quick(f.shell, state, t);
  quick_focus_lost(f.shell, state, t + kQuickReturnGrace);
  EXPECT_FALSE(f.quick().visible) << "after the grace a loss of focus hides it";

  show_quick(f.shell);  // shown by the shortcut, not by a capture: no grace
  quick_focus_lost(f.shell, state, t + 1ms);
  EXPECT_FALSE(f.quick().visible);
}

TEST(QuickWindow, AskLinkShowsItAndLeavesTheMainWindowAlone) {
  Fixture f;
  pointer_on(f.shell, MonitorInfo{{0, 0, 1920, 1080}, 1.0});
  f.app.route_link("ambrisa://ask");
  EXPECT_TRUE(f.quick().visible);
  EXPECT_EQ(f.shell.windows.at("main").url, "index.html");
  // Shown, never toggled: a second link leaves it visible.
  f.app.route_link("ambrisa://ask");
  EXPECT_TRUE(f.quick().visible);
}

TEST(QuickCommands, InfoAnswersForAnyCallerInKeyOrder) {
  Fixture f;
  auto english = f.shell.call("quick_info", nullptr, "quick", kQuickPage);
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(english));
  EXPECT_EQ(std::get<nlohmann::ordered_json>(english).dump(),
            R"({"capture":true,"shortcut":"Ctrl+Alt+Space","german":false})");

  // The language test is made when the question is asked, not at start-up.
  f.shell.language = "de";
  auto german = f.shell.call("quick_info", {}, "quick", kQuickPage);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(german)["german"], true);

  // Even when the shortcut could not be registered, the text names the key.
  HeadlessShell taken;
  taken.taken_shortcuts["<Control><Alt>space"] = "taken";
  App app(taken, kService, StartOptions{});
  app.setup({});
  auto info = taken.call("quick_info", {}, "quick", kQuickPage);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(info)["shortcut"], "Ctrl+Alt+Space");
}

TEST(QuickCommands, CloseHidesOnlyForTheQuickWindowsOwnPage) {
  struct Row {
    const char* label;
    const char* url;
    bool hides;
  } rows[] = {
      {"quick", kQuickPage, true},
      {"quick", "https://svc.example/chat", false},  // navigated away: refused by the policy
      {"main", "app://localhost/index.html", false},
      {"computer", "app://localhost/computer.html", false},
  };
  for (const Row& row : rows) {
    Fixture f;
    show_quick(f.shell);
    auto outcome = f.shell.call("quick_close", {}, row.label, row.url);
    EXPECT_EQ(!f.quick().visible, row.hides) << row.label << " " << row.url;
    if (row.hides) {
      ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(outcome));
      EXPECT_TRUE(std::get<nlohmann::ordered_json>(outcome).is_null());
    }
  }
}

}  // namespace
}  // namespace amb
