/*
 * Runs the application object on an in-memory shell and checks what reaches the windows:
 * addresses, recorded operations, messages and answers to page calls. Once setup has returned, the
 * main window exists and the shell's handlers can be called, so a test plays the desktop or the
 * page by invoking them. The operations log is one running list, so a test that compares it after
 * setup clears it first. The toggle and page-end tests also call free functions or the counter
 * directly, without going through the application.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/main_window.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

const Origin kService{"https", "svc.example", 443};

// The application is built from the shell, so the shell must stay declared first: members are
// initialised in declaration order and destroyed in reverse.
struct Fixture {
  HeadlessShell shell;
  App app{shell, kService, StartOptions{}};
  // at() throws when no window is labelled main, so a test fails here instead of reading a freshly
  // inserted empty entry.
  HeadlessShell::Window& main() { return shell.windows.at("main"); }
};

TEST(Setup, FirstStartLinkSelectsTheStartAddressOnly) {
  struct Row {
    std::vector<std::string> args;
    std::string address;
  } rows[] = {
      {{}, "index.html"},
      {{"--hidden"}, "index.html"},
      {{"ambrisa://settings"}, "index.html#/settings"},
      {{"ambrisa://computer"}, "index.html#/computer"},  // no special host at start-up
      {{"ambrisa://ask"}, "index.html#/ask"},
      {{"ambrisa:////evil"}, "index.html#/chat"},
      {{"ambrisa://x/a%20b", "ambrisa://settings"}, "index.html#/chat"},  // only the first link
      {{"ambrisa://a b", "ambrisa://settings"}, "index.html#/chat"},      // also one that does not parse
      {{"https://svc.example/settings"}, "index.html"},
      {{"--flag", "ambrisa://a/b"}, "index.html#/a/b"},
  };
  for (const Row& row : rows) {
    // Each row needs its own application, because the address is chosen while setup creates the
    // window.
    Fixture f;
    f.app.setup(row.args);
    // The failure text names the last argument; back() on an empty vector is undefined, hence the
    // test for empty.
    EXPECT_EQ(f.main().url, row.address) << (row.args.empty() ? "" : row.args.back());
  }
}

TEST(Setup, MainWindowAttributesAndHiddenStart) {
  Fixture shown;
  shown.app.setup({});
  const WindowSpec& spec = shown.main().spec;
  EXPECT_EQ(spec.title, "Ambrisa");
  // Comparing tuples checks the four sizes in one step, and the order on both sides has to stay
  // the same.
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
            std::make_tuple(1200, 820, 400, 560));
  EXPECT_TRUE(spec.visible);
  EXPECT_TRUE(spec.resizable);
  EXPECT_EQ(spec.frame, Frame::decorated);
  EXPECT_EQ(spec.taskbar, Taskbar::shown);
  EXPECT_EQ(spec.file_drop, FileDrop::to_page);

  // The fixture fixes default start options, so the hidden start needs an application of its own.
  // Here the wish comes from the options, not from the argument list.
  HeadlessShell shell;
  App hidden(shell, kService, StartOptions{.hidden = true});
  hidden.setup({});
  EXPECT_FALSE(shell.windows.at("main").visible);
}

TEST(Setup, FailingWindowCreationFailsTheSetupAndSchemeFailureDoesNot) {
  Fixture f;
  // Without a main window there is nothing to run, so this error has to leave setup as an
  // exception.
  f.shell.fail_create = true;
  EXPECT_THROW(f.app.setup({}), std::runtime_error);

  Fixture g;
  g.shell.scheme_registration_works = false;
  EXPECT_NO_THROW(g.app.setup({}));
}

TEST(SecondStart, BringsUpWithoutLinksAndOnlyRoutesWithThem) {
  Fixture f;
  f.app.setup({});
  // Hidden and minimised together, so that each of the three bring-up steps has something to undo.
  f.main().visible = false;
  f.main().minimized = true;
  // Drops what setup recorded; the comparison below is with the complete list.
  f.shell.operations.clear();
  f.app.second_start({"--whatever"});
  EXPECT_EQ(f.shell.operations,
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  f.shell.operations.clear();
  f.app.second_start({"ambrisa://settings"});
  // Navigation brings the window up by itself; no second bring-up after it.
  EXPECT_EQ(f.shell.operations,
            (std::vector<std::string>{"navigate main https://svc.example/settings",
                                      "unminimize main", "show main", "focus main"}));

  // The prefix test is case-sensitive: an upper-case link still routes (schemes are not case
  // sensitive) and also brings the window up.
  f.shell.operations.clear();
  f.app.second_start({"AMBRISA://settings"});
  EXPECT_EQ(f.shell.operations.front(), "navigate main https://svc.example/settings");
  // Seven is one navigation, the three bring-up steps that belong to it, and the same three again
  // from the separate bring-up. The lower-case link above gives four.
  EXPECT_EQ(f.shell.operations.size(), 7u);
}

TEST(SecondStart, AGarbledLinkOfOursOpensTheChatPage) {
  const std::vector<std::string> chat{"navigate main https://svc.example/chat", "unminimize main",
                                      "show main", "focus main"};
  // Three ways to break a link while its prefix stays recognisable: a space, a port above 65535,
  // and a backslash. None may be dropped silently, since the user did ask for something.
  for (const char* link : {"ambrisa://a b", "ambrisa://settings:99999", "ambrisa://x\\y"}) {
    Fixture f;
    f.app.setup({});
    // Starting from a hidden window makes the visibility check below prove that the link itself
    // brought it up.
    f.main().visible = false;
    f.shell.operations.clear();
    f.app.second_start({"--flag", link});
    EXPECT_EQ(f.shell.operations, chat) << link;
    EXPECT_TRUE(f.main().visible) << link;
  }
}

// A trailing slash is dropped, while an empty path, an empty segment or a ".." segment sends the
// whole link to the chat page; nothing is repaired piece by piece.
TEST(RouteLink, PathsGoToTheServiceAndBadOnesToChat) {
  struct Row {
    std::string link;
    std::string expected_url;  // empty: nothing loads
  } rows[] = {
      {"ambrisa://settings", "https://svc.example/settings"},
      {"ambrisa://chat/abc/", "https://svc.example/chat/abc"},
      {"ambrisa://", "https://svc.example/chat"},
      {"ambrisa://a//b", "https://svc.example/chat"},
      {"ambrisa://x/../../etc", "https://svc.example/chat"},
      {"ambrisa://ask", ""},       // the quick window's business
      {"ambrisa://computer", ""},  // the workspace window's business
      {"mailto:x@y", ""},
  };
  for (const Row& row : rows) {
    Fixture f;
    f.app.setup({});
    f.app.route_link(row.link);
    // When nothing should load, the window must still hold the start address that setup gave it.
    EXPECT_EQ(f.main().url, row.expected_url.empty() ? "index.html" : row.expected_url) << row.link;
  }
}

// Being visible is not enough for hiding: a window behind another one is brought forward, as the
// user cannot see it properly.
TEST(MainWindowOperations, ToggleHidesOnlyWhenVisibleAndFocused) {
  Fixture f;
  f.app.setup({});
  f.main().visible = true;
  f.main().focused = true;
  toggle_main(f.shell);
  EXPECT_FALSE(f.main().visible);
  toggle_main(f.shell);
  EXPECT_TRUE(f.main().visible && f.main().focused);

  f.main().focused = false;  // visible, behind another window
  toggle_main(f.shell);
  EXPECT_TRUE(f.main().visible && f.main().focused);

  f.shell.fail_queries = true;  // counts as not visible: bring up, never hide
  f.shell.operations.clear();
  toggle_main(f.shell);
  // Bringing up ends with the focus step, so a hide as the last entry would fail here.
  EXPECT_EQ(f.shell.operations.back(), "focus main");

  HeadlessShell empty;  // no main window: nothing at all
  toggle_main(empty);
  navigate_main(empty, "https://svc.example/chat");
  EXPECT_TRUE(empty.operations.empty());
}

TEST(WindowEvents, CloseHidesEveryWindowButTheCaptureOverlay) {
  Fixture f;
  f.app.setup({});
  // Stops the test if no handler is installed, because the next lines call it.
  ASSERT_TRUE(f.shell.events);
  // The verdict only stops the desktop from destroying the window; hiding it is the handler's own
  // work, checked on the next line.
  EXPECT_EQ(f.shell.events("main", WindowEvent::close_requested), EventVerdict::prevent);
  EXPECT_FALSE(f.main().visible);
  EXPECT_EQ(f.shell.events("computer", WindowEvent::close_requested), EventVerdict::prevent);
  EXPECT_EQ(f.shell.events("capture", WindowEvent::close_requested), EventVerdict::proceed);
}

// The two flags are separate because an address has three possible fates: it loads in the window,
// it is handed to the system, or, with both false, it is dropped.
TEST(Navigation, MainWindowLoadsRoutesOrHandsAddressesOn) {
  struct Row {
    std::string url;
    NavigationKind kind;
    Initiator initiator;
    FrameScope frame;
    bool loads;
    bool opened_externally;
  } rows[] = {
      {"app://localhost/index.html", NavigationKind::navigate, Initiator::page, FrameScope::any, true, false},
      {"https://other.example/", NavigationKind::navigate, Initiator::user, FrameScope::main, true, false},
      {"mailto:a@b.example", NavigationKind::navigate, Initiator::user, FrameScope::any, false, true},
      {"http://example.invalid/", NavigationKind::navigate, Initiator::user, FrameScope::main, false, true},
      {"file:///etc/passwd", NavigationKind::navigate, Initiator::user, FrameScope::any, false, false},
      // The start page is not the service's: a script on its own launches nothing.
      {"mailto:a@b.example", NavigationKind::navigate, Initiator::page, FrameScope::any, false, false},
      {"https://svc.example/developers", NavigationKind::new_window, Initiator::user, FrameScope::any, false, true},
  };
  for (const Row& row : rows) {
    Fixture f;
    f.app.setup({});
    // The handler returns whether the window itself may load the address.
    EXPECT_EQ(f.shell.navigation("main", row.url, row.kind, row.initiator, row.frame), row.loads) << row.url;
    EXPECT_EQ(!f.shell.opened.empty(), row.opened_externally) << row.url;
    if (row.opened_externally) EXPECT_EQ(f.shell.opened.front(), row.url);
  }

  Fixture f;
  f.app.setup({});
  // The answer is false, yet the address changes: the handler refuses the link as such and routes
  // it to the service page itself.
  EXPECT_FALSE(f.shell.navigation("main", "ambrisa://settings", NavigationKind::navigate,
                                  Initiator::user));
  EXPECT_EQ(f.main().url, "https://svc.example/settings");
  EXPECT_TRUE(f.shell.opened.empty());
}

TEST(PageRecovery, AWindowWhosePageEndsLoadsItAgainUntilItKeepsEnding) {
  Fixture f;
  f.app.setup({});
  // Leaves the start page first, so that finding index.html again shows a reload.
  f.shell.navigate("main", "https://svc.example/chat");
  f.shell.operations.clear();
  ASSERT_TRUE(f.shell.events);
  f.shell.events("main", WindowEvent::page_ended);
  f.shell.events("quick", WindowEvent::page_ended);
  EXPECT_EQ(f.main().url, "index.html");  // back through the start page
  EXPECT_EQ(f.shell.windows.at("quick").url, "quick.html");
  // With the end above, these make three for the main window; the quick window's end does not
  // count towards them. The third shows the message instead of loading again.
  f.shell.events("main", WindowEvent::page_ended);
  f.shell.events("main", WindowEvent::page_ended);
  ASSERT_FALSE(f.shell.operations.empty());
  EXPECT_EQ(f.shell.operations.back(), "message main " + std::string(kPageGaveUpEnglish));
}

// Times are passed in, so a minute needs no waiting. An end exactly 60 seconds old no longer
// counts: at 60 s the ends at 30 and 60 remain, and at 89 s the one at 30 is 59 seconds old, which
// makes three.
TEST(PageRecovery, GivesUpOnlyOnTheThirdEndWithinAMinute) {
  using namespace std::chrono_literals;
  PageEnds ends;
  const PageEnds::Time t0{};
  EXPECT_FALSE(ends.record_and_give_up("main", t0));
  EXPECT_FALSE(ends.record_and_give_up("main", t0 + 30s));
  EXPECT_FALSE(ends.record_and_give_up("quick", t0 + 31s));  // each window counts its own
  EXPECT_FALSE(ends.record_and_give_up("main", t0 + 60s));   // the first has left the minute
  EXPECT_TRUE(ends.record_and_give_up("main", t0 + 89s));
}

TEST(DesktopInfo, SameObjectWithKeysInOrderFromStartPageAndServicePage) {
  Fixture f;
  f.app.setup({});
  // The arguments are null here and default-made in the next call; both have to be accepted.
  auto from_start = f.shell.call("desktop_info", nullptr, "main", "app://localhost/index.html");
  auto from_service = f.shell.call("desktop_info", {}, "main", "https://svc.example/chat");
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(from_start));
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
  // inserted.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(from_start).dump(),
            R"({"version":"0.5.1","platform":"linux","quick_shortcut":"Ctrl+Alt+Space",)"
            R"("capture":true,"update":null,"updating":false,"update_by":"self"})");
  EXPECT_EQ(std::get<nlohmann::ordered_json>(from_start), std::get<nlohmann::ordered_json>(from_service));

  // The answer is put together at the time of the call, so a later change of the update state
  // shows without another setup.
  f.app.update_state().set_available("0.6.0");
  f.app.update_state().set_updating(true);
  auto later = std::get<nlohmann::ordered_json>(
      f.shell.call("desktop_info", {}, "main", "https://svc.example/chat"));
  EXPECT_EQ(later["update"], "0.6.0");
  EXPECT_EQ(later["updating"], true);

  // The label main is not enough; the address of the calling page decides as well.
  auto refused = f.shell.call("desktop_info", {}, "main", "https://evil.example/chat");
  EXPECT_TRUE(std::holds_alternative<Rejection>(refused));
}

}  // namespace
}  // namespace amb
