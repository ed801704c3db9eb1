/*
 * Drives the two global shortcuts against a headless shell: what registering them prints, what a
 * key press does and which key text is shown for them. register_shortcuts fills the shell's
 * shortcuts, shortcut_specs, reach_changed and shortcut_bound, and the tests then call those
 * callbacks by hand, as a desktop would. Messages go to the stream passed in, while App::setup
 * sends them to standard error. The keys a desktop reports are read back through quick_info and
 * shown_keys, which take no shell, so that state lives outside it and lasts until the next
 * registration.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/app.h"
#include "app/main_window.h"
#include "app/quick_window.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

constexpr const char* kMain = "<Control><Shift>o";
constexpr const char* kQuick = "<Control><Alt>space";

std::vector<std::string> registered(const HeadlessShell& shell) {
  std::vector<std::string> names;
  for (const auto& [accelerator, handler] : shell.shortcuts) names.push_back(accelerator);
  return names;
}

TEST(RegisterShortcuts, ATakenCombinationIsReportedAndTheOtherStillRegistered) {
  const struct {
    // Accelerator to the shell's reason for refusing it; the reason ends up word for word after
    // "shortcut not registered: ".
    std::map<std::string, std::string> taken;
    std::string diagnostics;
    // kQuick comes before kMain here because "<Alt>" sorts before "<Shift>". The diagnostics
    // follow the order of registration instead, main first, as "first" and "second" in the last
    // row show.
    std::vector<std::string> registered;  // sorted
  } rows[] = {
      {{}, "", {kQuick, kMain}},
      {{{kMain, "Shift+Ctrl+O is taken by another program"}},
       "ambrisa: shortcut not registered: Shift+Ctrl+O is taken by another program\n",
       {kQuick}},
      {{{kQuick, "no X11"}}, "ambrisa: shortcut not registered: no X11\n", {kMain}},
      {{{kMain, "first"}, {kQuick, "second"}},
       "ambrisa: shortcut not registered: first\nambrisa: shortcut not registered: second\n",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.diagnostics);
    HeadlessShell shell;
    shell.taken_shortcuts = row.taken;
    std::ostringstream diagnostics;
    register_shortcuts(shell, diagnostics);
    EXPECT_EQ(diagnostics.str(), row.diagnostics);
    EXPECT_EQ(registered(shell), row.registered);
  }
}

TEST(RegisterShortcuts, WhereOnlyOurWindowsHearThemEachRegisteredOneSaysSo) {
  const std::string main_line =
      "ambrisa: shortcut Ctrl+Shift+O works only while an Ambrisa window has the focus under "
      "Wayland\n";
  const std::string quick_line =
      "ambrisa: shortcut Ctrl+Alt+Space works only while an Ambrisa window has the focus under "
      "Wayland\n";
  // Expected once, after the lines of the single shortcuts, even when only one of them was
  // registered.
  const std::string link_line =
      "ambrisa: this desktop offers programs no global shortcuts; bind a key to the command "
      "\"xdg-open ambrisa://ask\" in its keyboard settings to open the quick ask from anywhere\n";
  const struct {
    ShortcutReach reach;
    std::map<std::string, std::string> taken;
    std::string diagnostics;
  } rows[] = {
      {ShortcutReach::system_wide, {}, ""},
      {ShortcutReach::own_windows_only, {}, main_line + quick_line + link_line},
      // A combination we do not have is reported as such, not as one that needs the focus.
      {ShortcutReach::own_windows_only,
       {{kMain, "taken"}},
       "ambrisa: shortcut not registered: taken\n" + quick_line + link_line},
      // Nothing registered: no advice about shortcuts that do not exist.
      {ShortcutReach::own_windows_only,
       {{kMain, "taken"}, {kQuick, "taken too"}},
       "ambrisa: shortcut not registered: taken\nambrisa: shortcut not registered: taken too\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.diagnostics);
    HeadlessShell shell;
    shell.reach = row.reach;
    shell.taken_shortcuts = row.taken;
    std::ostringstream diagnostics;
    register_shortcuts(shell, diagnostics);
    EXPECT_EQ(diagnostics.str(), row.diagnostics);
  }
}

// A shell that learns only later where the keys are heard (a desktop portal that fails or comes
// back after the registration) has the lines said then, once per change to our windows only.
TEST(RegisterShortcuts, ReachLearnedLaterIsSaidWhenItChanges) {
  HeadlessShell shell;
  std::ostringstream diagnostics;
  // Nothing is printed at this point, so all text checked below comes from the callback. It writes
  // into this stream after register_shortcuts has returned, which means the stream has to outlive
  // the calls to it.
  register_shortcuts(shell, diagnostics);
  EXPECT_EQ(diagnostics.str(), "");
  // Stops the test here if no callback was stored, before the loop calls it.
  ASSERT_TRUE(shell.reach_changed);
  const std::string own_windows_lines =
      "ambrisa: shortcut Ctrl+Shift+O works only while an Ambrisa window has the focus under "
      "Wayland\n"
      "ambrisa: shortcut Ctrl+Alt+Space works only while an Ambrisa window has the focus under "
      "Wayland\n"
      "ambrisa: this desktop offers programs no global shortcuts; bind a key to the command "
      "\"xdg-open ambrisa://ask\" in its keyboard settings to open the quick ask from anywhere\n";
  // The steps build on each other. Going back to system_wide is silent, and losing the reach a
  // second time prints the full set again, so the lines are tied to the change and not said just
  // once per run.
  const struct {
    ShortcutReach reach;
    std::string said;
  } steps[] = {
      {ShortcutReach::own_windows_only, own_windows_lines},
      {ShortcutReach::system_wide, ""},
      {ShortcutReach::own_windows_only, own_windows_lines},
  };
  for (const auto& step : steps) {
    // Empties the buffer so that each step is compared with its own output only.
    diagnostics.str("");
    shell.reach = step.reach;
    shell.reach_changed();
    EXPECT_EQ(diagnostics.str(), step.said);
  }
}

TEST(RegisterShortcuts, SetupWritesTheMessageToStandardErrorAndStartsAnyway) {
  HeadlessShell shell;
  shell.taken_shortcuts[kMain] = "held elsewhere";
  App app(shell, Origin{"https", "svc.example", 443}, StartOptions{});
  std::ostringstream captured;
  // Standard error writes into `captured` until the old buffer is put back. That has to happen
  // before `captured` is destroyed, and EXPECT_NO_THROW helps: it catches an exception from setup,
  // so the restoring line is still reached.
  auto* original = std::cerr.rdbuf(captured.rdbuf());
  EXPECT_NO_THROW(app.setup({}));
  std::cerr.rdbuf(original);
  // Compares everything written, so any further message from setup would fail here too.
  EXPECT_EQ(captured.str(), "ambrisa: shortcut not registered: held elsewhere\n");
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_EQ(registered(shell), std::vector<std::string>{kQuick});
}

// A main window and the registered shortcuts without an App around them. There is no quick window,
// so a test that needs one creates it. The operations are cleared last, which leaves only what the
// presses cause.
struct Pressed {
  HeadlessShell shell;
  Pressed() {
    std::ostringstream ignored;
    shell.create_window(main_window_spec("index.html", true));
    register_shortcuts(shell, ignored);
    shell.operations.clear();
  }
  // at() throws for a combination that was not registered, so a press can't pass unnoticed as
  // doing nothing.
  void press(const char* accelerator) { shell.shortcuts.at(accelerator)(); }
};

TEST(ShortcutPress, CtrlShiftOTogglesTheMainWindow) {
  Pressed p;
  auto& main = p.shell.windows.at("main");
  // Both flags matter: a press hides the window only when it is visible and focused.
  main.visible = main.focused = true;
  p.press(kMain);
  EXPECT_FALSE(main.visible);
  p.press(kMain);
  EXPECT_TRUE(main.visible && main.focused);
  // Both presses together: the first gives "hide main" alone, the second the other three in this
  // order.
  EXPECT_EQ(p.shell.operations,
            (std::vector<std::string>{"hide main", "unminimize main", "show main", "focus main"}));
  // Visible behind another window: fetched to the front, not hidden.
  main.focused = false;
  p.press(kMain);
  EXPECT_TRUE(main.visible && main.focused);
}

TEST(ShortcutPress, CtrlAltSpaceTogglesTheQuickWindowOnlyWhenItExists) {
  Pressed p;
  p.press(kQuick);
  EXPECT_TRUE(p.shell.operations.empty());

  // Created after the registration, so the handler has to look for the window when the key is
  // pressed, not when it is registered.
  p.shell.create_window(quick_window_spec(UiLanguage::english));
  p.press(kQuick);
  EXPECT_TRUE(p.shell.windows.at("quick").visible);
  EXPECT_TRUE(p.shell.windows.at("quick").focused);
  // back() on an empty vector is undefined, hence ASSERT and not EXPECT.
  ASSERT_FALSE(p.shell.scripts.empty());
  EXPECT_EQ(p.shell.scripts.back(),
            std::make_pair(std::string("quick"), std::string(kQuickShownHook)));
  p.press(kQuick);
  EXPECT_FALSE(p.shell.windows.at("quick").visible);
  EXPECT_TRUE(p.shell.windows.at("main").visible);  // the main window is not its business
}

TEST(ShortcutKeys, TheDesktopsBoundKeysAreShownUntilItUnbindsThem) {
  HeadlessShell shell;
  std::ostringstream ignored;
  register_shortcuts(shell, ignored, UiLanguage::german);
  // Desktops list the shortcuts by id and description, in the UI language.
  EXPECT_EQ(shell.shortcut_specs.at(kQuick).id, "quick-ask");
  EXPECT_EQ(shell.shortcut_specs.at(kQuick).description, "Ambrisa-Schnellfrage zeigen oder verbergen");
  EXPECT_EQ(shell.shortcut_specs.at(kMain).id, "open-main-window");

  // Reads both texts afresh on each call: the quick one as the quick page gets it, the main one
  // directly.
  const auto shown = [] {
    return std::make_pair(quick_info(UiLanguage::english)["shortcut"].get<std::string>(),
                          shown_keys(ShortcutAction::toggle_main));
  };
  EXPECT_EQ(shown(), std::make_pair(std::string("Ctrl+Alt+Space"), std::string("Ctrl+Shift+O")));
  // The callbacks are kept per accelerator, so telling one shortcut its keys must leave the
  // other's text alone.
  shell.shortcut_bound.at(kQuick)("Super+Space");
  EXPECT_EQ(shown(), std::make_pair(std::string("Super+Space"), std::string("Ctrl+Shift+O")));
  // The user removed the binding: the fixed text again.
  shell.shortcut_bound.at(kQuick)("");
  EXPECT_EQ(shown().first, "Ctrl+Alt+Space");
  // A new start forgets what the last one was told.
  shell.shortcut_bound.at(kMain)("Meta+O");
  // Registering again on the same shell plays the new start; without the reset "Meta+O" would
  // still be shown.
  register_shortcuts(shell, ignored);
  EXPECT_EQ(shown_keys(ShortcutAction::toggle_main), "Ctrl+Shift+O");
}

}  // namespace
}  // namespace amb
