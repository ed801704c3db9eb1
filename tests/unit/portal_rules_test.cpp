#include "platform/freedesktop/portal_rules.h"

#include <gtest/gtest.h>

#include "platform/freedesktop/monitor_choice.h"

namespace amb {
namespace {

TEST(PortalTrigger, GtkAcceleratorInThePortalsWords) {
  const struct {
    std::string_view accelerator;
    std::optional<std::string> trigger;
  } rows[] = {
      {"<Control><Alt>space", "CTRL+ALT+space"},
      {"<Control><Shift>o", "CTRL+SHIFT+o"},
      // The portal's order, whatever order GTK's text has; GTK's other spellings.
      {"<Shift><Control>o", "CTRL+SHIFT+o"},
      {"<Primary><Mod1>F5", "CTRL+ALT+F5"},
      {"<ctrl><super>Return", "CTRL+LOGO+Return"},
      {"<Control><Control>a", "CTRL+a"},
      {"F12", "F12"},
      // Not a key combination the portal could be given.
      {"", std::nullopt},
      {"<Control>", std::nullopt},
      {"<Control", std::nullopt},
      {"<Hyperspace>x", std::nullopt},
      {"<Control>a b", std::nullopt},
      {"<Control>+", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.accelerator));
    EXPECT_EQ(portal_trigger(row.accelerator), row.trigger);
  }
}

TEST(PortalPaths, FormedFromTheUniqueNameAndToken) {
  EXPECT_EQ(portal_request_path(":1.42", "amb_r7"),
            "/org/freedesktop/portal/desktop/request/1_42/amb_r7");
  EXPECT_EQ(portal_session_path(":1.2017", "ambrisa"),
            "/org/freedesktop/portal/desktop/session/1_2017/ambrisa");
  // Every dot, not only the first.
  EXPECT_EQ(portal_request_path(":12.3.4", "t"), "/org/freedesktop/portal/desktop/request/12_3_4/t");

  EXPECT_TRUE(valid_portal_token("ambrisa_shortcuts_1"));
  EXPECT_FALSE(valid_portal_token(""));
  EXPECT_FALSE(valid_portal_token("a-b"));
  EXPECT_FALSE(valid_portal_token("a/b"));
}

TEST(PortalSessionHandle, TakenFromTheAnswerWhenItIsAStringOrObjectPath) {
  const std::string predicted = "/org/freedesktop/portal/desktop/session/1_42/ambrisa_shortcuts";
  const std::string other = "/org/freedesktop/portal/desktop/session/1_42/renamed";
  const struct {
    const char* what;
    std::optional<PortalValue> member;
    std::string handle;
  } rows[] = {
      {"typed s", PortalValue{"s", other}, other},
      {"typed o", PortalValue{"o", other}, other},
      {"missing", std::nullopt, predicted},
      {"empty string", PortalValue{"s", ""}, predicted},
      // Other types are not the handle, whatever text they carry.
      {"typed g", PortalValue{"g", other}, predicted},
      {"typed u", PortalValue{"u", ""}, predicted},
      {"array of paths", PortalValue{"ao", ""}, predicted},
      {"variant", PortalValue{"v", ""}, predicted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(answered_session_handle(row.member, predicted), row.handle);
  }
}

TEST(MonitorInPicture, MixedScalesCutTheRightPixels) {
  // Left monitor 1920x1080 at scale 1, right one 3840x2160 at scale 2 (1920x1080 in layout
  // units, 200 lower); the desktop draws its picture at 2x: 7680 x 2560.
  const ScreenRect left{0, 0, 1920, 1080}, right{1920, 200, 1920, 1080};
  const ScreenRect layout = desktop_layout({{left}, {right}});
  EXPECT_EQ(layout.width, 3840);
  EXPECT_EQ(layout.height, 1280);
  const struct {
    ScreenRect layout, monitor;
    int width, height;
    std::optional<ScreenRect> cut;
  } rows[] = {
      {layout, left, 7680, 2560, ScreenRect{0, 0, 3840, 2160}},
      {layout, right, 7680, 2560, ScreenRect{3840, 400, 3840, 2160}},
      // A picture at 1x of the same desktop.
      {layout, right, 3840, 1280, ScreenRect{1920, 200, 1920, 1080}},
      // A layout that starts left of zero (a monitor at negative coordinates).
      {{-1280, 0, 3200, 1080}, {-1280, 0, 1280, 1024}, 4800, 1620, ScreenRect{0, 0, 1920, 1536}},
      // 1.5x: 1366 layout pixels are 2049 picture pixels.
      {{0, 0, 1366, 768}, {0, 0, 1366, 768}, 2049, 1152, ScreenRect{0, 0, 2049, 1152}},
      // A picture shorter than the layout says: clipped, not read past its end.
      {layout, right, 7680, 2000, ScreenRect{3840, 400, 3840, 1600}},
      // A monitor outside the picture, and pictures or layouts without pixels.
      {layout, {5000, 0, 100, 100}, 7680, 2560, std::nullopt},
      {layout, left, 0, 2560, std::nullopt},
      {{0, 0, 0, 0}, left, 7680, 2560, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.monitor.x) + "," + std::to_string(row.monitor.y) + " in " +
                 std::to_string(row.width) + "x" + std::to_string(row.height));
    const auto cut = monitor_in_picture(row.width, row.height, row.layout, row.monitor);
    ASSERT_EQ(cut.has_value(), row.cut.has_value());
    if (!cut) continue;
    EXPECT_EQ(cut->x, row.cut->x);
    EXPECT_EQ(cut->y, row.cut->y);
    EXPECT_EQ(cut->width, row.cut->width);
    EXPECT_EQ(cut->height, row.cut->height);
  }
}

TEST(ScreenshotOutcome, OnlyTheRefusalAsksTheUserToAllow) {
  const struct {
    unsigned response;
    bool timed_out_or_failed;
    ScreenshotOutcome outcome;
  } rows[] = {
      {0, false, ScreenshotOutcome::taken},
      {1, false, ScreenshotOutcome::refused},
      // "Otherwise ended": a backend that failed, or a permission the portal withheld itself.
      {2, false, ScreenshotOutcome::failed},
      {7, false, ScreenshotOutcome::failed},
      // No answer in time, or the call itself failed: never the user's refusal.
      {1, true, ScreenshotOutcome::failed},
      {0, true, ScreenshotOutcome::failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.response) + (row.timed_out_or_failed ? " failed" : ""));
    EXPECT_EQ(screenshot_outcome(row.response, row.timed_out_or_failed), row.outcome);
  }
  // Each kind its own text, in each language; the failure does not send the user to settings.
  const NotificationText refused_en =
      screenshot_trouble_text(ScreenshotOutcome::refused, UiLanguage::english);
  const NotificationText failed_en =
      screenshot_trouble_text(ScreenshotOutcome::failed, UiLanguage::english);
  const NotificationText refused_de =
      screenshot_trouble_text(ScreenshotOutcome::refused, UiLanguage::german);
  const NotificationText failed_de =
      screenshot_trouble_text(ScreenshotOutcome::failed, UiLanguage::german);
  EXPECT_EQ(refused_en.title, "Ambrisa may not take a screenshot");
  EXPECT_EQ(failed_en.title, "Ambrisa could not take a screenshot");
  EXPECT_EQ(refused_de.title, "Ambrisa darf den Bildschirm nicht aufnehmen");
  EXPECT_EQ(failed_de.title, "Ambrisa konnte kein Bildschirmfoto aufnehmen");
  EXPECT_NE(failed_en.body.find("did not answer in time"), std::string::npos);
  EXPECT_EQ(failed_en.body.find("settings"), std::string::npos);
  EXPECT_EQ(failed_de.body.find("Einstellungen"), std::string::npos);
}

TEST(ScreenshotFile, RemovedOnlyWhenARegularFileMadeForTheRequest) {
  constexpr std::int64_t kAsked = 1'700'000'000'000'000'000;
  const struct {
    const char* what;
    ScreenshotFile file;
    bool removable;
  } rows[] = {
      {"born after the request", {true, kAsked + 5'000'000, kAsked + 5'000'000}, true},
      {"born in the same clock tick", {true, kAsked, kAsked}, true},
      {"no birth recorded, changed after", {true, std::nullopt, kAsked + 1}, true},
      {"the user's file from before", {true, kAsked - 86'400'000'000'000, kAsked - 1}, false},
      // Born before, written to since: still the user's file, whatever changed it.
      {"born before, changed after", {true, kAsked - 1'000'000'000, kAsked + 1}, false},
      {"no birth recorded, changed before", {true, std::nullopt, kAsked - 1}, false},
      {"a link made after the request", {false, kAsked + 1, kAsked + 1}, false},
      {"not a regular file", {false, std::nullopt, kAsked + 1}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(screenshot_file_removable(row.file, kAsked), row.removable);
  }
}

TEST(MonitorChoice, StalePointerGivesWayToTheRecentWindow) {
  const MonitorInfo left{{-1920, 0, 1920, 1080}, 1.0, false};
  const MonitorInfo primary{{0, 0, 2560, 1440}, 1.0, true};
  const std::vector<MonitorInfo> monitors{left, primary};
  const ScreenRect on_left{-1500, 100, 680, 156};
  const struct {
    const char* what;
    std::optional<ScreenPoint> pointer;
    std::optional<ScreenRect> window;
    std::optional<int> chosen_x;
  } rows[] = {
      {"fresh pointer decides", ScreenPoint{-10, 5}, ScreenRect{100, 100, 680, 156}, -1920},
      {"no fresh pointer: the recent window", std::nullopt, on_left, -1920},
      {"fresh pointer off every monitor: the recent window", ScreenPoint{9000, 0}, on_left, -1920},
      {"window off every monitor: the primary", std::nullopt, ScreenRect{9000, 0, 10, 10}, 0},
      {"nothing known: the primary", std::nullopt, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto chosen = choose_monitor(row.pointer, row.window, monitors);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->area.x, *row.chosen_x);
  }
  EXPECT_FALSE(choose_monitor(std::nullopt, on_left, {{primary.area, 1.0, false}}).has_value());
}

}  // namespace
}  // namespace amb
