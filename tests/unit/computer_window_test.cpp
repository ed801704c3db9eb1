// The ways into the Computer window: the tray entry, the program's links, the end of a capture
// it asked for.
#include <gtest/gtest.h>

#include "app/app.h"
#include "computer/computer_window.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

const Origin kService{"https", "svc.example", 443};
using Ops = std::vector<std::string>;

struct Fixture {
  HeadlessShell shell;
  App app{shell, kService, StartOptions{}};
  Fixture() {
    app.setup({});
    shell.operations.clear();
  }
  HeadlessShell::Window& computer() { return shell.windows.at("computer"); }
};

TEST(ComputerWindow, Settings) {
  const WindowSpec spec = computer_window_spec();
  EXPECT_EQ(spec.label, "computer");
  EXPECT_EQ(spec.url, "computer.html");
  EXPECT_EQ(spec.title, "Ambrisa Computer");
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
            std::make_tuple(1120, 780, 720, 480));
  EXPECT_TRUE(spec.visible && spec.resizable);
  EXPECT_EQ(spec.frame, Frame::decorated);
}

TEST(ComputerWindow, TheTrayEntryOpensItOnceAndThenBringsItBack) {
  Fixture f;
  const auto& menu = f.shell.tray->menu;
  const auto entry =
      std::find_if(menu.begin(), menu.end(), [](const TrayEntry& e) { return e.id == "computer"; });
  ASSERT_NE(entry, menu.end());
  EXPECT_EQ(entry->label, "Computer (beta)");

  f.shell.tray_menu("computer");
  EXPECT_EQ(f.shell.operations, (Ops{"create computer computer.html visible", "focus computer"}));
  EXPECT_TRUE(f.computer().focused);

  // Closing only hides it; the entry brings the same window back.
  EXPECT_EQ(f.shell.events("computer", WindowEvent::close_requested), EventVerdict::prevent);
  f.computer().minimized = true;
  f.shell.operations.clear();
  f.shell.tray_menu("computer");
  EXPECT_EQ(f.shell.operations, (Ops{"unminimize computer", "show computer", "focus computer"}));
  EXPECT_TRUE(f.computer().visible && !f.computer().minimized);
}

TEST(ComputerWindow, LinksOpenItWhileRunningButNotAtStart) {
  Fixture f;
  f.app.route_link("ambrisa://computer");
  EXPECT_TRUE(f.shell.has_window("computer"));

  HeadlessShell shell;
  App started(shell, kService, StartOptions{});
  started.setup({"ambrisa://computer"});
  EXPECT_FALSE(shell.has_window("computer")) << "a start link only picks the start address";
  shell.operations.clear();
  started.second_start({"ambrisa://computer"});
  EXPECT_EQ(shell.operations, (Ops{"create computer computer.html visible", "focus computer"}))
      << "the link decides what comes up, not the main window";
}

TEST(ComputerWindow, AnEndedCaptureBringsItBackAndLetsThePageFetch) {
  Fixture f;
  return_to_computer_window(f.shell);  // closed meanwhile: opened again
  EXPECT_TRUE(f.computer().visible);
  ASSERT_FALSE(f.shell.scripts.empty());
  EXPECT_EQ(f.shell.scripts.back(),
            std::make_pair(std::string("computer"),
                           std::string("window.__ambShots&&window.__ambShots()")));
}

TEST(ComputerWindow, FilesDraggedOntoItReachItsPageAndNoOtherWindows) {
  Fixture f;
  f.shell.tray_menu("computer");
  f.shell.scripts.clear();
  f.shell.file_drag("main", {FileDragStage::entered, {"/tmp/a.txt"}});
  f.shell.file_drag("computer", {FileDragStage::entered, {"/tmp/a.txt", "/tmp/b.png"}});
  f.shell.file_drag("computer", {FileDragStage::left, {}});
  f.shell.file_drag("computer", {FileDragStage::dropped, {"/"}});
  using Scripts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(f.shell.scripts,
            (Scripts{{"computer", "window.__ambDrag&&window.__ambDrag(true,2)"},
                     {"computer", "window.__ambDrag&&window.__ambDrag(false,0)"},
                     {"computer",
                      "window.__ambDrag&&window.__ambDrag(false,0);window.__ambDrop&&window."
                      "__ambDrop([{\"path\":\"/\",\"name\":\"/\",\"dir\":true,\"size\":0,"
                      "\"image\":false}])"}}));
}

}  // namespace
}  // namespace amb
