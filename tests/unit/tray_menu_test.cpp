/*
 * Follows the tray from its table of rows to the effect of a click. tray_menu_entries picks the
 * rows that have an action, App::setup hands the finished tray to the headless shell, and the
 * tests then call tray_menu, tray_activate and shortcut_bound in the desktop's place. Results are
 * read from the shell's recorded operations and from its tray_items, which the program goes on
 * changing after the tray is built. Language and start-at-login state have to be set on the shell
 * before setup, since the menu is built from them there.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "app/app.h"
#include "core/ui_language.h"
#include "platform/headless/headless_shell.h"

namespace amb {
namespace {

const Origin kService{"https", "svc.example", 443};

// Setup is left to each test so that it can first change what the shell reports. main() and
// click() need it done: before that there is no main window and no menu handler.
struct Fixture {
  HeadlessShell shell;
  App app{shell, kService, StartOptions{}};
  HeadlessShell::Window& main() { return shell.windows.at("main"); }
  void click(std::string_view id) { shell.tray_menu(id); }
};

using Shown = std::tuple<std::string, TrayEntryKind, std::string, std::string>;

// Reduces entries to what can be compared in one go. `checked` is left out and has tests of its
// own.
std::vector<Shown> shown(const std::vector<TrayEntry>& menu) {
  std::vector<Shown> out;
  for (const TrayEntry& e : menu) out.emplace_back(e.id, e.kind, e.label, e.key_text);
  return out;
}

constexpr auto kItem = TrayEntryKind::item;
constexpr auto kCheck = TrayEntryKind::check_item;
constexpr auto kSeparator = TrayEntryKind::separator;

// Upper or lower case makes no difference but position does: "nl_DE" has its DE at the end and "
// de" starts with a blank, so both are English.
TEST(UiLanguage, GermanOnlyForAPrefixDeOfAtLeastTwoCharacters) {
  const struct {
    std::string_view name;
    UiLanguage expected;
  } rows[] = {
      {"de", UiLanguage::german},       {"de_DE", UiLanguage::german},
      {"DE_at", UiLanguage::german},    {"De_CH.UTF-8", UiLanguage::german},
      {"dek", UiLanguage::german},  // a plain prefix test, not a language-tag parser
      {"d", UiLanguage::english},       {"", UiLanguage::english},
      {"en_US", UiLanguage::english},   {"C", UiLanguage::english},
      {"nl_DE", UiLanguage::english},   {" de", UiLanguage::english},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ui_language(row.name), row.expected) << "'" << row.name << "'";
}

TEST(TrayMenu, RowsWithoutAnActionAreLeftOutAndTheRestKeepTheirOrder) {
  TrayActions some;
  // Given out of table order and with an id the table lacks: the result follows the table, and the
  // unknown id is dropped without an error.
  for (const char* id : {"quit", "open", "autostart", "not-a-row"}) some[id] = [] {};
  EXPECT_EQ(shown(tray_menu_entries(UiLanguage::english, some, false)),
            (std::vector<Shown>{{"open", kItem, "Open Ambrisa", "Ctrl+Shift+O"},
                                {"", kSeparator, "", ""},
                                {"autostart", kCheck, "Start at login", ""},
                                {"", kSeparator, "", ""},
                                {"quit", kItem, "Quit", ""}}));
}

// The program's own menu: whichever features exist, each entry is its table row in the chosen
// language, in table order, and open, new, start at login and quit are always there.
TEST(TrayMenu, TheProgramShowsTableRowsInTheChosenLanguage) {
  const struct {
    std::string preferred;
    UiLanguage language;
  } rows[] = {{"en_US", UiLanguage::english},
              {"", UiLanguage::english},
              {"C", UiLanguage::english},
              {"de_AT", UiLanguage::german},
              {"DE", UiLanguage::german}};
  for (const auto& row : rows) {
    Fixture f;
    f.shell.language = row.preferred;
    f.app.setup({});
    ASSERT_TRUE(f.shell.tray.has_value());
    const std::vector<TrayEntry>& menu = f.shell.tray->menu;

    // Built from kTrayMenu, so this checks the choice of language and the order, not the wording.
    std::vector<Shown> expected;
    for (const TrayMenuRow& table_row : kTrayMenu) {
      // Separators have an empty id and can't be looked up, so they are expected in any case. For
      // other rows presence is taken from the menu itself; a missing row would go unnoticed here,
      // which is why the ids that must exist are checked separately below.
      const bool present =
          table_row.kind == TrayEntryKind::separator ||
          std::ranges::any_of(menu, [&](const TrayEntry& e) { return e.id == table_row.id; });
      if (present)
        expected.emplace_back(
            std::string(table_row.id), table_row.kind,
            std::string(row.language == UiLanguage::german ? table_row.german : table_row.english),
            std::string(table_row.keys ? default_keys(*table_row.keys) : ""));
    }
    EXPECT_EQ(shown(menu), expected) << "'" << row.preferred << "'";
    for (std::string_view id : {"open", "new", "autostart", "quit"})
      EXPECT_TRUE(std::ranges::any_of(menu, [&](const TrayEntry& e) { return e.id == id; }))
          << id << " for '" << row.preferred << "'";
  }
}

// The wording of all rows is spelled out here in both languages, so a change to a label, a key or
// the order in kTrayMenu has to be made here as well.
TEST(TrayMenu, EveryRowAppearsOnceItsFeatureGivesItAnAction) {
  TrayActions all;
  // Separators have no id and appear without an action.
  for (const TrayMenuRow& row : kTrayMenu)
    if (!row.id.empty()) all[std::string(row.id)] = [] {};
  EXPECT_EQ(shown(tray_menu_entries(UiLanguage::english, all, false)),
            (std::vector<Shown>{{"open", kItem, "Open Ambrisa", "Ctrl+Shift+O"},
                                {"quick", kItem, "Quick ask", "Ctrl+Alt+Space"},
                                {"capture", kItem, "Ask about screen", ""},
                                {"new", kItem, "New chat", ""},
                                {"computer", kItem, "Computer (beta)", ""},
                                {"", kSeparator, "", ""},
                                {"autostart", kCheck, "Start at login", ""},
                                {"update", kItem, "Check for updates", ""},
                                {"", kSeparator, "", ""},
                                {"quit", kItem, "Quit", ""}}));
  EXPECT_EQ(shown(tray_menu_entries(UiLanguage::german, all, false)),
            (std::vector<Shown>{{"open", kItem, "Ambrisa öffnen", "Ctrl+Shift+O"},
                                {"quick", kItem, "Schnellfrage", "Ctrl+Alt+Space"},
                                {"capture", kItem, "Bildschirm fragen", ""},
                                {"new", kItem, "Neuer Chat", ""},
                                {"computer", kItem, "Computer (Beta)", ""},
                                {"", kSeparator, "", ""},
                                {"autostart", kCheck, "Beim Anmelden starten", ""},
                                {"update", kItem, "Nach Updates suchen", ""},
                                {"", kSeparator, "", ""},
                                {"quit", kItem, "Beenden", ""}}));
}

TEST(TrayMenu, CheckMarkStartsFromTheStartAtLoginState) {
  const struct {
    // nullopt means the state can't be read; the mark then starts off.
    std::optional<bool> state;
    bool checked;
  } rows[] = {{true, true}, {false, false}, {std::nullopt, false}};
  for (const auto& row : rows) {
    Fixture f;
    f.shell.autostart = row.state;
    f.app.setup({});
    const auto& menu = f.shell.tray->menu;
    // Also proves that no other entry carries a mark.
    for (const TrayEntry& e : menu)
      EXPECT_EQ(e.checked, e.id == "autostart" && row.checked) << e.id;
  }
}

TEST(TrayIcon, IdTooltipAndAGoldenLineDrawingOnATransparentGround) {
  Fixture f;
  f.app.setup({});
  const TraySpec& spec = *f.shell.tray;
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "Ambrisa  (Ctrl+Shift+O)");
  ASSERT_EQ(spec.icon_size, 64);
  // 64 x 64 pixels of 4 bytes each.
  ASSERT_EQ(spec.rgba.size(), 16384u);

  // Rows from the top, four bytes per pixel with alpha last: (32, 32) starts at byte (32 * 64 +
  // 32) * 4 = 8320.
  auto pixel = [&](int x, int y) { return spec.rgba.subspan((y * 64 + x) * 4, 4); };
  // The ground and the planet's inside are clear: a line drawing, not a filled disc.
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {32, 32}})
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  // Half-transparent edge pixels count as neither, but their colour is still checked.
  int opaque = 0, clear = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      auto p = pixel(x, y);
      if (p[3] == 0) {
        ++clear;
        continue;
      }
      if (p[3] == 255) ++opaque;
      // Colours must not be premultiplied: at alpha 100 a premultiplied red could be 100 at most
      // and would fail the test for more than 180.
      EXPECT_TRUE(p[0] > p[1] && p[1] > p[2] && p[0] > 180) << "not golden at " << x << "," << y;
    }
  }
  // Rough bounds that leave room for redrawing: enough solid pixels to be seen, and more than 2048
  // of the 4096 clear.
  EXPECT_GT(opaque, 200);
  EXPECT_GT(clear, 64 * 64 / 2);
}

TEST(TrayMenuHandler, EachEntryDoesItsAction) {
  Fixture f;
  f.app.setup({});

  // Hidden, unfocused and minimized at once, so each of the three operations has something to do.
  f.main().visible = f.main().focused = false;
  f.main().minimized = true;
  f.shell.operations.clear();
  f.click("open");
  EXPECT_EQ(f.shell.operations,
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  f.shell.operations.clear();
  // Away from the chat page, so the navigation shows. It is expected before the window is brought
  // up, and "unminimize" is expected although nothing has minimized the window since the last
  // click.
  f.main().url = "https://svc.example/settings";
  f.main().visible = false;
  f.click("new");
  EXPECT_EQ(f.shell.operations,
            (std::vector<std::string>{"navigate main https://svc.example/chat", "unminimize main",
                                      "show main", "focus main"}));

  // Tests that no code is set at all; the comparison with 0 after the click passes only once quit
  // was really asked for.
  EXPECT_FALSE(f.shell.quit_code);
  f.click("quit");
  EXPECT_EQ(f.shell.quit_code, 0);
}

TEST(TrayMenuHandler, IdsWithoutAnActionDoNothing) {
  Fixture f;
  f.app.setup({});
  f.main().visible = false;
  f.shell.operations.clear();
  // Near misses of real ids: other case, a trailing blank or newline, a longer name. Ids have to
  // match exactly.
  for (std::string_view id : {"bogus", "", "Open", "open ", "quit\n", "autostart2"}) f.click(id);
  EXPECT_TRUE(f.shell.operations.empty());
  EXPECT_FALSE(f.shell.quit_code);
  EXPECT_EQ(f.shell.autostart, false);
}

TEST(TrayIcon, ActivateTogglesTheMainWindow) {
  Fixture f;
  f.app.setup({});
  ASSERT_TRUE(f.main().visible && f.main().focused);
  f.shell.tray_activate();
  EXPECT_FALSE(f.main().visible);
  // Minimized while hidden, so showing the window has to undo both.
  f.main().minimized = true;
  f.shell.tray_activate();
  EXPECT_TRUE(f.main().visible && f.main().focused && !f.main().minimized);
  EXPECT_FALSE(f.shell.quit_code);
}

// A click asks for the opposite of the state read, with unreadable taken as off. The mark then
// shows the state read back: for "on, write fails" the request was off, but the state is still on,
// so the mark stays. When reading back fails as well, the mark shows what was asked for, which is
// on in both unreadable rows.
TEST(ToggleAutostart, FollowsTheStateReadBackAndTheRequestWhenItCannotBeRead) {
  const struct {
    const char* name;
    std::optional<bool> before;
    bool writes_work;
    std::optional<bool> after;
    bool checked;
  } rows[] = {
      {"off: registers", false, true, true, true},
      {"on: removes", true, true, false, false},
      {"off, write fails: stays off", false, false, false, false},
      {"on, write fails: stays on", true, false, true, true},
      {"unreadable: registers and shows on", std::nullopt, true, std::nullopt, true},
      {"unreadable, write fails: shows on", std::nullopt, false, std::nullopt, true},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.shell.autostart = row.before;
    f.app.setup({});
    // Set only now, so that the failure hits the click and not the setup.
    f.shell.autostart_writes_work = row.writes_work;
    f.click("autostart");
    EXPECT_EQ(f.shell.autostart, row.after) << row.name;
    EXPECT_EQ(f.shell.tray_items.at("autostart")->checked, row.checked) << row.name;
  }
}

TEST(ToggleAutostart, TwiceRemovesTheRegistrationAgain) {
  Fixture f;
  f.app.setup({});
  f.click("autostart");
  f.click("autostart");
  EXPECT_EQ(f.shell.autostart, false);
  EXPECT_FALSE(f.shell.tray_items.at("autostart")->checked);
}

TEST(TrayItems, HoldTheCheckItemAndTheUpdateItemWhenItIsInTheMenu) {
  Fixture f;
  f.app.setup({});
  const TrayItems& items = f.app.tray_items();
  ASSERT_TRUE(items.autostart_item);
  // The same object and not a copy, which is why the change made through `items` below is visible
  // in the shell.
  EXPECT_EQ(items.autostart_item, f.shell.tray_items.at("autostart"));
  items.autostart_item->set_checked(true);
  EXPECT_TRUE(f.shell.tray_items.at("autostart")->checked);

  HeadlessShell without;
  TrayItems none;
  // The plain actions hold no "update", so that row is left out of the menu and its item stays
  // null.
  EXPECT_FALSE(set_up_tray(without, tray_actions(without, kService, none)).update_item);

  HeadlessShell shell;
  TrayActions actions = tray_actions(shell, kService, none);
  int checks = 0;
  // Adding the action is all it takes for the row to appear.
  actions["update"] = [&checks] { ++checks; };
  const TrayItems with_update = set_up_tray(shell, std::move(actions));
  ASSERT_TRUE(with_update.update_item);
  EXPECT_EQ(with_update.update_item, shell.tray_items.at("update"));
  EXPECT_EQ(with_update.autostart_item, shell.tray_items.at("autostart"));
  with_update.update_item->set_label("Update to 1.2.3");
  EXPECT_EQ(shell.tray_items.at("update")->label, "Update to 1.2.3");
  // The click must reach the action added above, even though the label has changed since.
  shell.tray_menu("update");
  EXPECT_EQ(checks, 1);
}

// The desktop tells the keys it bound after the tray is built, and again when the user changes
// them: the entries that name a shortcut and the tooltip follow, and "none bound" brings the
// fixed text back. Labels never change.
TEST(TrayKeys, FollowTheKeysTheDesktopBound) {
  constexpr const char* kMain = "<Control><Shift>o";
  constexpr const char* kQuick = "<Control><Alt>space";
  // The steps add up: each row gives the full state after all steps so far. In the third only the
  // quick keys change, and the open entry keeps "Strg+Umschalt+O" from the second. The tooltip
  // names the main window's keys only, so the quick steps leave it as it was.
  const struct {
    const char* accelerator;
    std::string keys;  // as the desktop words them
    std::string open, quick, tooltip;
  } steps[] = {
      {kQuick, "Super+Space", "Ctrl+Shift+O", "Super+Space", "Ambrisa  (Ctrl+Shift+O)"},
      {kMain, "Strg+Umschalt+O", "Strg+Umschalt+O", "Super+Space", "Ambrisa  (Strg+Umschalt+O)"},
      {kQuick, "Meta+Q, Ctrl+Alt+Space", "Strg+Umschalt+O", "Meta+Q, Ctrl+Alt+Space",
       "Ambrisa  (Strg+Umschalt+O)"},
      {kMain, "", "Ctrl+Shift+O", "Meta+Q, Ctrl+Alt+Space", "Ambrisa  (Ctrl+Shift+O)"},
      {kQuick, "", "Ctrl+Shift+O", "Ctrl+Alt+Space", "Ambrisa  (Ctrl+Shift+O)"},
  };
  // The fixed key texts are the same in both languages; only the labels differ.
  for (const char* language : {"en_US", "de_DE"}) {
    Fixture f;
    f.shell.language = language;
    f.app.setup({});
    const auto& items = f.shell.tray_items;
    const auto labels = [&] {
      std::vector<std::string> all;
      for (const auto& [id, item] : items) all.push_back(id + "=" + item->label);
      return all;
    };
    // Taken before any keys are reported, as the measure for each later step.
    const std::vector<std::string> labels_at_start = labels();
    EXPECT_EQ(items.at("open")->key_text, "Ctrl+Shift+O");
    EXPECT_EQ(items.at("quick")->key_text, "Ctrl+Alt+Space");
    EXPECT_EQ(f.shell.tray->tooltip, "Ambrisa  (Ctrl+Shift+O)");

    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(language) + " " + step.accelerator + " bound to '" + step.keys +
                   "'");
      // Calls what the program registered for this accelerator, as the desktop does when it binds
      // or unbinds keys.
      f.shell.shortcut_bound.at(step.accelerator)(step.keys);
      EXPECT_EQ(items.at("open")->key_text, step.open);
      EXPECT_EQ(items.at("quick")->key_text, step.quick);
      EXPECT_EQ(f.shell.tray->tooltip, step.tooltip);
      // Entries without a shortcut must not pick up a key text from someone else's step.
      for (const auto& [id, item] : items) {
        if (id == "open" || id == "quick") continue;
        EXPECT_EQ(item->key_text, "") << id;
      }
      EXPECT_EQ(labels(), labels_at_start);
    }
  }
}

TEST(TrayKeys, OnlyTheEntriesThatNameAShortcutAreKeptForThem) {
  Fixture f;
  f.app.setup({});
  std::vector<std::string> ids;
  for (const auto& [id, item] : f.app.tray_items().key_items) {
    ids.push_back(id);
    // These are the shell's own items, so a text set through key_items appears in the menu.
    EXPECT_EQ(item, f.shell.tray_items.at(id));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "quick"}));
}

}  // namespace
}  // namespace amb
