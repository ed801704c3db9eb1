/*
 * Plays whole capture sessions through the same command path a page uses. A session begins from a
 * requesting window, which is hidden while the monitor is photographed and the overlay is shown;
 * the overlay then adds regions, and done turns them into shots while cancel discards them. Either
 * way the requester is brought back, and it alone can take the shots. The shared state holds the
 * busy flag, the requester, the regions and the shots, so the order begin, finish, done, take
 * matters. Failures on the way must leave no session behind.
 */
#include "capture/capture_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/quick_window.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Ops = std::vector<std::string>;

const Origin kService{"https", "svc.example", 443};
constexpr const char* kQuickPage = "app://localhost/quick.html";
constexpr const char* kComputerPage = "app://localhost/computer.html";
constexpr const char* kOverlayPage = "app://localhost/capture.html";
constexpr const char* kComputerShotsHook = "window.__ambShots&&window.__ambShots()";

// Two monitors side by side; the second one is primary-less and half the first's width.
const MonitorInfo kLeft{{0, 0, 1920, 1080}, 1.0, true};
// The negative top edge catches code that takes screen coordinates to be unsigned or to start at
// 0.
const MonitorInfo kRight{{1920, -200, 960, 540}, 1.0, false};

RgbaImage solid(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 200)};
}

// The exact text is compared, so a refusal for another reason does not pass as the expected one.
bool is_error(const Outcome& outcome, const std::string& text) {
  return std::holds_alternative<Rejection>(outcome) && std::get<Rejection>(outcome).message == text;
}

// A rejection is reported with its message and then replaced by the string "rejected", so the
// caller's comparison fails normally instead of std::get throwing.
ordered_json answer(const Outcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<ordered_json>(outcome))
      << (std::holds_alternative<Rejection>(outcome) ? std::get<Rejection>(outcome).message : "");
  return std::holds_alternative<ordered_json>(outcome) ? std::get<ordered_json>(outcome) : ordered_json("rejected");
}

// The capture commands behind the access policy, on a headless shell with the quick window and
// a workspace window; the runtime runs tasks in place and the settling wait is skipped.
struct Fixture {
  // The capture session is given the shell, the state and the quitting flag, so these are declared
  // before it and outlive it.
  HeadlessShell shell;
  AppState state;
  Dispatcher dispatcher;
  std::atomic<bool> quitting{false};
  CaptureSession capture{CaptureContext{shell, state, [](std::function<void()> task) { task(); }, quitting,
                                        std::chrono::milliseconds(0)}};

  Fixture() {
    capture.register_commands(dispatcher);
    // A requester is registered with the action that brings it back; the session runs it when it
    // ends, whether by done, cancel or failure.
    capture.add_requester("quick", [this] { show_quick(shell); });
    capture.add_requester("computer", [this] {
      shell.show("computer");
      shell.eval("computer", kComputerShotsHook);
    });
    // The handler keeps a pointer to this fixture, so the fixture must not be copied or moved.
    // Passing calls through here puts the access checks in front of the commands.
    shell.on_bridge_call([this](BridgeCall call) { handle_bridge_call(dispatcher, kService, call); });
    shell.create_window(quick_window_spec(UiLanguage::english));
    WindowSpec computer;
    computer.label = "computer";
    computer.url = kComputerPage;
    shell.create_window(computer);
    shell.windows.at("quick").visible = true;
    shell.screens = {kLeft, kRight};
    // Lies on the right monitor, which spans 1920 to 2879 across and -200 to 339 down.
    shell.pointer = ScreenPoint{2000, 0};
    // As large as the right monitor, so the fractions passed to finish refer to 960 x 540 pixels.
    shell.photo = solid(960, 540);
    // Forgets the creation of the windows, so tests can compare the log from its first entry.
    shell.operations.clear();
  }

  Outcome begin(const char* label = "quick") {
    // Comparing with a std::string compares the characters; two char pointers would compare
    // addresses. The label also picks the page, because the access check needs both to match.
    return shell.call("capture_begin", {}, label, label == std::string("quick") ? kQuickPage : kComputerPage);
  }
  Outcome overlay(const char* command, json args = {}) { return shell.call(command, std::move(args), "capture", kOverlayPage); }
  Outcome finish(double x0, double y0, double x1, double y1) {
    return overlay("capture_finish", {{"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}});
  }
  Outcome take(const char* label = "quick") {
    return shell.call("capture_take", {}, label, label == std::string("quick") ? kQuickPage : kComputerPage);
  }
  // Reads the flag under the state's mutex, so it must not be called while a test holds that lock.
  bool capturing() {
    std::lock_guard lock(state.mutex);
    return state.capturing;
  }
};

// Follows one session from begin to take. The log shows the order that matters: the requester is
// hidden before anything else, and the overlay has its backdrop, place and size before it is
// shown, so that it does not appear empty or on the wrong monitor.
TEST(CaptureSession, FromTheQuickWindowToShotsTakenByIt) {
  Fixture f;
  EXPECT_EQ(answer(f.begin()), nullptr);
  EXPECT_TRUE(f.capturing());
  // The window shows the photograph, dimmed as the page dims it, from its first frame.
  EXPECT_EQ(f.shell.operations, (Ops{"hide quick", "create capture capture.html hidden",
                                     "backdrop capture 960x540 dim 0.45", "move capture 1920 -200",
                                     "resize capture 960 540", "show capture", "focus capture"}));
  // The area asked for is that of the monitor under the pointer, not of the primary one.
  ASSERT_EQ(f.shell.photographed.size(), 1u);
  EXPECT_EQ(f.shell.photographed[0].x, 1920);
  EXPECT_EQ(f.shell.photographed[0].width, 960);
  const HeadlessShell::Window& overlay = f.shell.windows.at("capture");
  EXPECT_FALSE(overlay.spec.resizable);
  EXPECT_EQ(overlay.spec.frame, Frame::undecorated);
  EXPECT_EQ(overlay.spec.stacking, Stacking::always_on_top);
  EXPECT_EQ(overlay.spec.taskbar, Taskbar::skipped);
  EXPECT_EQ(overlay.spec.title, "Ambrisa");

  // "/9j/" is base64 for the bytes FF D8 FF, with which a JPEG file starts.
  EXPECT_EQ(answer(f.overlay("capture_image")).get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  // A second ask is answered as well, with the same picture made again.
  EXPECT_EQ(answer(f.overlay("capture_image")).get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  f.shell.operations.clear();
  // The page reports that its own picture is on screen; only then can the backdrop go without a
  // flash.
  EXPECT_EQ(answer(f.overlay("capture_shown")), nullptr);
  EXPECT_EQ(f.shell.operations, (Ops{"drop backdrop capture"}));
  // The answer is the number of regions so far. The refused one below is not counted, so the next
  // good one, dragged from bottom right to top left, answers 2.
  EXPECT_EQ(answer(f.finish(0, 0, 0.5, 0.5)), 1);
  EXPECT_TRUE(is_error(f.finish(0, 0, 1, 0.01), "too small"));  // 5 pixels high
  EXPECT_EQ(answer(f.finish(1, 1, 0.5, 0.5)), 2);

  f.shell.operations.clear();
  // Closes the overlay first and then brings back the popup, at 1920 + 140 and -200 + 135 on the
  // right monitor. The regions become shots in this step.
  EXPECT_EQ(answer(f.overlay("capture_done")), nullptr);
  EXPECT_FALSE(f.capturing());
  EXPECT_FALSE(f.shell.has_window("capture"));
  // The popup comes back on the monitor under the pointer.
  EXPECT_EQ(f.shell.operations, (Ops{"close capture", "move quick 2060 -65", "show quick", "focus quick"}));
  EXPECT_EQ(f.shell.scripts.back(), std::make_pair(std::string("quick"), std::string(kQuickShownHook)));
  // The photograph belongs to the session; once it has ended, the overlay's commands find none.
  EXPECT_TRUE(is_error(f.overlay("capture_image"), "no capture"));

  EXPECT_EQ(answer(f.take("computer")), json::array());  // not the requester: shots stay
  const ordered_json shots = answer(f.take());
  ASSERT_EQ(shots.size(), 2u);
  for (const auto& shot : shots) EXPECT_EQ(shot.get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // Taking empties the list, so the same shots are not delivered twice.
  EXPECT_EQ(answer(f.take()), json::array());
}

// Label and page address are both needed. The loop has an embedded page in the wrong window, the
// right label on a service page, and a caller with both wrong.
TEST(CaptureSession, CallersAreChecked) {
  Fixture f;
  EXPECT_TRUE(is_error(f.overlay("capture_image"), "no capture"));
  EXPECT_TRUE(is_error(f.overlay("capture_finish", {{"x0", 0}, {"y0", 0}, {"x1", 1}, {"y1", 1}}), "no capture"));
  ASSERT_EQ(answer(f.begin()), nullptr);
  // From the service page or another window, the overlay's commands do nothing.
  for (const auto& [label, url] : {std::pair{"quick", kQuickPage}, {"main", "https://svc.example/chat"},
                                   {"capture", "https://svc.example/capture.html"}}) {
    SCOPED_TRACE(std::string(label) + " " + url);
    EXPECT_FALSE(std::holds_alternative<ordered_json>(f.shell.call("capture_image", {}, label, url)));
    // Cleared in each round, so that the check below sees just what these two calls did.
    f.shell.operations.clear();
    f.shell.call("capture_done", {}, label, url);
    f.shell.call("capture_shown", {}, label, url);
    EXPECT_TRUE(f.capturing());
    EXPECT_TRUE(f.shell.operations.empty());
  }
  f.state.shots = {"waiting"};
  const Outcome from_service = f.shell.call("capture_take", {}, "main", "https://svc.example/chat");
  // A rejection and an empty answer are both acceptable here; what must not happen is that the
  // waiting shot is handed out.
  EXPECT_FALSE(std::holds_alternative<ordered_json>(from_service) && !std::get<ordered_json>(from_service).empty());
  EXPECT_EQ(f.state.shots.size(), 1u);
  // An embedded page in the main window is refused as well, since that window is not a registered
  // requester.
  EXPECT_TRUE(is_error(f.shell.call("capture_begin", {}, "main", "app://localhost/index.html"), "not allowed"));
}

TEST(CaptureSession, ABusySessionIgnoresTheNextBeginFromEitherWindow) {
  Fixture f;
  ASSERT_EQ(answer(f.begin()), nullptr);
  ASSERT_EQ(answer(f.finish(0, 0, 1, 1)), 1);
  f.shell.operations.clear();
  // The answer is null, as for a begin that worked, so the page cannot tell the difference; the
  // proof is that no window operation and no second photograph follow.
  EXPECT_EQ(answer(f.begin("computer")), nullptr);
  EXPECT_EQ(answer(f.begin()), nullptr);
  EXPECT_TRUE(f.shell.operations.empty());
  EXPECT_EQ(f.shell.photographed.size(), 1u);
  // Declared after the fixture, so the lock is released before the mutex is destroyed.
  std::lock_guard lock(f.state.mutex);
  // Had the second begin replaced the requester, the session would end by bringing back the wrong
  // window.
  EXPECT_EQ(f.state.capture_requester, "quick");
  EXPECT_EQ(f.state.regions.size(), 1u);
}

TEST(CaptureSession, TheNinthRegionAnswersEightAndAddsNothing) {
  Fixture f;
  ASSERT_EQ(answer(f.begin()), nullptr);
  // Sizes grow from 96 x 54 pixels, so none is refused for being too small and the answers count
  // up from 1 to 8.
  for (int i = 1; i <= 8; ++i) ASSERT_EQ(answer(f.finish(0, 0, 0.1 * i, 0.1 * i)), i);
  // The full list is not an error: the page gets the unchanged count.
  EXPECT_EQ(answer(f.finish(0, 0, 1, 1)), 8);
  std::lock_guard lock(f.state.mutex);
  EXPECT_EQ(f.state.regions.size(), 8u);
}

// New shots go to the end and the surplus leaves from the front: eight and two more make ten, so
// "1" and "2" go.
TEST(CaptureSession, ShotsKeepTheNewestEightAcrossSessions) {
  std::vector<std::string> shots = {"1", "2", "3", "4", "5"};
  keep_newest_shots(shots, {"6", "7", "8"});
  EXPECT_EQ(shots, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  keep_newest_shots(shots, {"9", "10"});
  EXPECT_EQ(shots, (std::vector<std::string>{"3", "4", "5", "6", "7", "8", "9", "10"}));

  Fixture f;
  f.state.shots = {"old 1", "old 2", "old 3", "old 4", "old 5", "old 6", "old 7"};
  ASSERT_EQ(answer(f.begin()), nullptr);
  ASSERT_EQ(answer(f.finish(0, 0, 0.5, 0.5)), 1);
  ASSERT_EQ(answer(f.finish(0.5, 0.5, 1, 1)), 2);
  ASSERT_EQ(answer(f.overlay("capture_done")), nullptr);
  const ordered_json taken = answer(f.take());
  ASSERT_EQ(taken.size(), 8u);
  // Seven old shots and two new ones make nine, so "old 1" is dropped. The old ones fill places 0
  // to 5 and the new ones the last two.
  EXPECT_EQ(taken[0], "old 2");
  EXPECT_EQ(taken[5], "old 7");
}

TEST(CaptureSession, CancelAndAnOverlayClosedByTheDesktopDiscardTheRegions) {
  for (const bool closed_by_desktop : {false, true}) {
    SCOPED_TRACE(closed_by_desktop ? "closed by the desktop" : "capture_cancel");
    Fixture f;
    f.state.shots = {"left over"};
    ASSERT_EQ(answer(f.begin()), nullptr);
    ASSERT_EQ(answer(f.finish(0, 0, 1, 1)), 1);
    // The desktop can close the overlay without any command from its page, so this path has its
    // own entry and must end the session in the same way.
    if (closed_by_desktop)
      f.capture.overlay_closed();
    else
      EXPECT_EQ(answer(f.overlay("capture_cancel")), nullptr);
    EXPECT_FALSE(f.capturing());
    EXPECT_TRUE(f.shell.windows.at("quick").visible);
    EXPECT_TRUE(is_error(f.overlay("capture_image"), "no capture"));
    // Only the regions of this session are thrown away; shots waiting from an earlier one stay.
    EXPECT_EQ(answer(f.take()), json::array({"left over"}));
    // The next session is not refused as busy.
    f.shell.photographed.clear();
    EXPECT_EQ(answer(f.begin()), nullptr);
    EXPECT_EQ(f.shell.photographed.size(), 1u);
  }
}

// Left and top edges belong to a monitor, right and bottom ones do not, so a point on a shared
// edge has one owner: 1920 + 960 = 2880 is already outside. The fallback looks for the primary
// flag, not for the first entry, and without a primary there is no answer.
TEST(CaptureSession, WhichMonitorIsPhotographed) {
  const MonitorInfo plain{{-1920, 0, 1920, 1080}, 1.0, false};
  struct Row {
    const char* what;
    ScreenPoint pointer;
    std::vector<MonitorInfo> monitors;
    std::optional<int> expected_x;
  } rows[] = {
      {"under the pointer", {1921, -200}, {kLeft, kRight}, 1920},
      {"negative coordinates", {-5, 10}, {kLeft, plain}, -1920},
      {"right and bottom edges are outside", {1920 + 960, 0}, {kLeft, kRight}, 0},
      {"outside all: the primary", {99999, 0}, {kRight, kLeft}, 0},
      {"outside all, no primary", {99999, 0}, {kRight, plain}, std::nullopt},
      {"no monitors", {0, 0}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto monitor = monitor_for_capture(row.pointer, row.monitors);
    // Stops before the line below could read an empty expectation.
    ASSERT_EQ(monitor.has_value(), row.expected_x.has_value());
    if (monitor) EXPECT_EQ(monitor->area.x, *row.expected_x);
  }
}

TEST(CaptureSession, AStalePointerLeavesTheChoiceToTheWindowFocusedLast) {
  Fixture f;
  f.shell.stale_pointer = true;  // still on the right monitor, as far as X11 knows
  // Lies wholly on the left monitor, so the area photographed shows which of the two hints was
  // used.
  f.shell.focused_last = ScreenRect{100, 100, 680, 156};
  EXPECT_EQ(answer(f.begin()), nullptr);
  ASSERT_EQ(f.shell.photographed.size(), 1u);
  EXPECT_EQ(f.shell.photographed[0].x, 0);
  EXPECT_EQ(f.shell.photographed[0].width, 1920);
}

// Each row breaks a later step of begin, from reading the pointer to building the overlay.
// Whichever fails, the busy flag must be cleared and the hidden window shown again, or the user
// would lose the window and could start no other capture.
TEST(CaptureSession, AFailedBeginEndsTheSessionAndBringsTheRequesterBack) {
  struct Row {
    const char* what;
    std::function<void(HeadlessShell&)> breakage;
    std::string error;
  } rows[] = {
      {"pointer unknown", [](HeadlessShell& s) { s.pointer.reset(); }, "the mouse pointer cannot be read"},
      {"no monitor", [](HeadlessShell& s) { s.screens.clear(); }, "no monitor"},
      {"photograph fails", [](HeadlessShell& s) { s.photo.reset(); }, "the screen cannot be read"},
      {"damaged photograph", [](HeadlessShell& s) { s.photo->pixels.pop_back(); },
       "the photograph's pixel buffer is damaged"},
      {"overlay cannot be built", [](HeadlessShell& s) { s.fail_create = true; }, "cannot create the window capture"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    // Has to follow the fixture's construction, which itself creates windows and sets the pointer,
    // monitors and photograph.
    row.breakage(f.shell);
    EXPECT_TRUE(is_error(f.begin(), row.error));
    EXPECT_FALSE(f.capturing());
    EXPECT_TRUE(f.shell.windows.at("quick").visible);
    EXPECT_EQ(f.shell.scripts.back().second, kQuickShownHook);
  }
}

// The workspace window comes back through its own action and script, not through the quick
// window's.
TEST(CaptureSession, EachRequesterIsBroughtBackThroughWhatItRegistered) {
  Fixture f;
  ASSERT_EQ(answer(f.begin("computer")), nullptr);
  EXPECT_EQ(f.shell.operations.front(), "hide computer");
  ASSERT_EQ(answer(f.finish(0, 0, 1, 1)), 1);
  ASSERT_EQ(answer(f.overlay("capture_done")), nullptr);
  EXPECT_TRUE(f.shell.windows.at("computer").visible);
  EXPECT_EQ(f.shell.scripts.back(), std::make_pair(std::string("computer"), std::string(kComputerShotsHook)));
  // Asked first on purpose: the wrong window gets an empty list, and its call must not use up the
  // shot the requester takes next.
  EXPECT_EQ(answer(f.take("quick")), json::array());
  EXPECT_EQ(answer(f.take("computer")).size(), 1u);
}

TEST(CaptureSession, TheOverlayIsReusedWhileItStillExists) {
  Fixture f;
  // Stands for an overlay that is still there when a session begins. The expected log has no
  // create step, and the other steps are the same, since backdrop, place and size have to be set
  // anew for each photograph.
  f.shell.create_window(capture_window_spec());
  f.shell.operations.clear();
  ASSERT_EQ(answer(f.begin()), nullptr);
  EXPECT_EQ(f.shell.operations, (Ops{"hide quick", "backdrop capture 960x540 dim 0.45", "move capture 1920 -200",
                                     "resize capture 960 540", "show capture", "focus capture"}));
}

}  // namespace
}  // namespace amb
