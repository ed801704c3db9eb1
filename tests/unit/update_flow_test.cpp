// The checks and the update flow with a scripted updater on the headless shell.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/headless/headless_shell.h"
#include "update/update_flow.h"

namespace amb {
namespace {

constexpr std::string_view kEvent = "window.dispatchEvent(new Event('ambrisa-desktop-update'))";

// Answers checks and installs from scripts shared by every updater the factory makes.
struct Script {
  std::mutex mutex;
  std::deque<Result<CheckAnswer>> checks;
  std::optional<Result<std::filesystem::path>> install;
  int made = 0, checked = 0, installs = 0;
  int roll_backs = 0;
  std::optional<std::string> roll_back_error;
  bool factory_fails = false;
  // When set, a check waits until `release` before it answers.
  bool hold_checks = false;
  bool released = false;
  bool waiting = false;
  std::condition_variable changed;
};

class ScriptedUpdater : public Updater {
 public:
  explicit ScriptedUpdater(Script& s) : s_(s) {}
  Result<CheckAnswer> check() override {
    std::unique_lock lock(s_.mutex);
    ++s_.checked;
    if (s_.hold_checks) {
      s_.waiting = true;
      s_.changed.notify_all();
      s_.changed.wait(lock, [&] { return s_.released; });
    }
    if (s_.checks.empty()) return Result<CheckAnswer>::fail("no answer scripted");
    auto answer = s_.checks.front();
    s_.checks.pop_front();
    return answer;
  }
  Result<std::filesystem::path> download_and_install(const FoundUpdate&) override {
    std::lock_guard lock(s_.mutex);
    ++s_.installs;
    return s_.install.value_or(Result<std::filesystem::path>::fail("no install scripted"));
  }
  std::optional<std::string> roll_back() override {
    std::lock_guard lock(s_.mutex);
    ++s_.roll_backs;
    return s_.roll_back_error;
  }

 private:
  Script& s_;
};

Result<CheckAnswer> found(std::string version) {
  return Result<CheckAnswer>::ok(FoundUpdate{std::move(version), "https://x/r.tar.gz", "sig"});
}
Result<CheckAnswer> nothing() { return Result<CheckAnswer>::ok(NoUpdate{}); }
Result<CheckAnswer> failure(std::string text) { return Result<CheckAnswer>::fail(std::move(text)); }

class UpdateFlow : public ::testing::Test {
 protected:
  UpdateFlow() {
    auto item = std::make_shared<HeadlessShell::FakeTrayItem>();
    item->label = "Check for updates";
    label_ = item;
    tray_.update_item = item;
  }

  UpdateFlows flows(UpdateDelivery delivery = UpdateDelivery::self) {
    return UpdateFlows({shell_, state_, tray_, "chat.example", "0.5.1",
                        [this]() -> std::unique_ptr<Updater> {
                          std::lock_guard lock(script_.mutex);
                          ++script_.made;
                          if (script_.factory_fails) return nullptr;
                          return std::make_unique<ScriptedUpdater>(script_);
                        },
                        errors_, delivery, "https://chat.example/download",
                        [this] { return replaced_; }, "/usr/bin/ambrisa"});
  }

  size_t events() const {
    return static_cast<size_t>(std::count_if(shell_.scripts.begin(), shell_.scripts.end(), [](const auto& s) {
      return s.first == "main" && s.second == kEvent;
    }));
  }
  const std::string& label() const { return label_->label; }

  HeadlessShell shell_;
  UpdateState state_;
  TrayItems tray_;
  std::shared_ptr<HeadlessShell::FakeTrayItem> label_;
  Script script_;
  std::ostringstream errors_;
  bool replaced_ = false;  // the package manager has put a new program in place
};

using Notes = std::vector<std::pair<std::string, std::string>>;

NotificationText update_failed_notice(std::string_view language) {
  if (language.starts_with("de"))
    return {"Ambrisa", "Update fehlgeschlagen. Bitte neu von chat.example/download laden."};
  return {"Ambrisa", "Update failed. Please download again from chat.example/download."};
}

TEST_F(UpdateFlow, ASilentCheckAnnouncesANewVersionOnceButRelabelsAndDispatchesEveryTime) {
  script_.checks = {found("0.6.0"), found("0.6.0"), found("0.7.0")};
  auto f = flows();

  f.check(CheckMode::silent);
  EXPECT_EQ(state_.available(), "0.6.0");
  EXPECT_EQ(label(), "Install update 0.6.0");
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(shell_.notifications,
            (Notes{{"Ambrisa 0.6.0 is available", "Click \"Update now\" at the bottom left."}}));

  label_->label = "changed elsewhere";
  f.check(CheckMode::silent);  // the version it already knows
  EXPECT_EQ(label(), "Install update 0.6.0");
  EXPECT_EQ(events(), 2u);
  EXPECT_EQ(shell_.notifications.size(), 1u);

  f.check(CheckMode::silent);  // another version
  EXPECT_EQ(state_.available(), "0.7.0");
  EXPECT_EQ(shell_.notifications.size(), 2u);
  EXPECT_EQ(errors_.str(), "");
  EXPECT_FALSE(state_.updating());
  EXPECT_EQ(script_.installs, 0);
}

TEST_F(UpdateFlow, SilentChecksSayNothingAboutFailuresOrBeingUpToDate) {
  script_.checks = {failure("connection refused"), nothing()};
  auto f = flows();
  f.check(CheckMode::silent);
  f.check(CheckMode::silent);
  script_.factory_fails = true;
  f.check(CheckMode::silent);
  f.check(CheckMode::on_demand);  // an updater that cannot be made ends even this without a word

  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_TRUE(shell_.scripts.empty());
  EXPECT_EQ(errors_.str(), "");
  EXPECT_EQ(label(), "Check for updates");
  EXPECT_FALSE(state_.available());
}

TEST_F(UpdateFlow, OnDemandChecksReportEveryOutcomeInTheUsersLanguage) {
  shell_.language = "de_DE.UTF-8";
  script_.checks = {nothing(), failure("HTTP 503"), found("0.6.0"), found("0.6.0")};
  auto f = flows();
  for (int i = 0; i < 4; ++i) f.check(CheckMode::on_demand);

  EXPECT_EQ(shell_.notifications,
            (Notes{{"Ambrisa ist aktuell", "Version 0.5.1"},
                   {"Ambrisa", "Update-Pr\u00FCfung fehlgeschlagen. Bitte sp\u00E4ter erneut versuchen."},
                   {"Ambrisa 0.6.0 ist da", "Unten links auf \u201EJetzt aktualisieren\u201C klicken."},
                   // On demand, a known version is announced again.
                   {"Ambrisa 0.6.0 ist da", "Unten links auf \u201EJetzt aktualisieren\u201C klicken."}}));
  EXPECT_EQ(errors_.str(), "ambrisa: update check failed: HTTP 503\n");
  EXPECT_EQ(label(), "Update auf 0.6.0 installieren");
}

TEST_F(UpdateFlow, AFlowWithoutAKnownVersionChecksAndAnnouncesButInstallsNothing) {
  script_.checks = {found("0.6.0")};
  flows().run_flow();

  EXPECT_EQ(script_.installs, 0);
  EXPECT_EQ(state_.available(), "0.6.0");
  EXPECT_EQ(label(), "Install update 0.6.0");
  EXPECT_EQ(shell_.notifications.size(), 1u);
  EXPECT_EQ(events(), 3u);  // start, the check's find, end
  EXPECT_FALSE(state_.updating());
  EXPECT_FALSE(shell_.restarted_into);
}

TEST_F(UpdateFlow, AFlowWithAKnownVersionInstallsWhatTheRecheckFindsAndRestarts) {
  state_.set_available("0.6.0");
  script_.checks = {found("0.6.1")};  // whatever version the re-check finds
  script_.install = Result<std::filesystem::path>::ok("/home/u/app/current/ambrisa");
  flows().run_flow();

  EXPECT_EQ(script_.installs, 1);
  EXPECT_EQ(label(), "Downloading update\u2026");
  EXPECT_EQ(shell_.restarted_into, "/home/u/app/current/ambrisa");
  EXPECT_TRUE(state_.updating());  // the program ends before the flow would clear it
  EXPECT_TRUE(shell_.notifications.empty());
  EXPECT_EQ(events(), 1u);
}

TEST_F(UpdateFlow, ARestartWhoseProgramCannotStartRollsBackAndReportsTheFailure) {
  state_.set_available("0.6.0");
  script_.install = Result<std::filesystem::path>::ok("/home/u/app/current/ambrisa");
  for (const char* language : {"en_US", "de_DE"}) {
    SCOPED_TRACE(language);
    shell_.language = language;
    shell_.notifications.clear();
    shell_.restart_failed = nullptr;
    errors_.str("");
    state_.set_updating(false);  // a new start of the program
    script_.roll_backs = 0;
    script_.checks = {found("0.6.0")};
    flows().run_flow();
    ASSERT_TRUE(shell_.restart_failed);
    EXPECT_EQ(script_.roll_backs, 0);  // nothing is undone while the restart may still work

    // The loop has ended by now: the shell shows the notice, the flow posts nothing.
    const NotificationText notice = shell_.restart_failed("Exec format error");
    EXPECT_EQ(script_.roll_backs, 1);
    EXPECT_EQ(errors_.str(), "ambrisa: update failed: the new program could not be started: Exec format error\n");
    EXPECT_EQ(notice, update_failed_notice(language));
    EXPECT_TRUE(shell_.notifications.empty());
  }

  script_.roll_back_error = "Permission denied";
  script_.checks = {found("0.6.0")};
  state_.set_updating(false);
  errors_.str("");
  flows().run_flow();
  shell_.restart_failed("No such file or directory");
  EXPECT_EQ(errors_.str(),
            "ambrisa: update failed: the new program could not be started: No such file or directory; "
            "the previous version could not be restored: Permission denied\n");
}

TEST_F(UpdateFlow, AWithdrawnUpdateEndsSilentlyAndKeepsTheInstallLabel) {
  for (auto recheck : {nothing(), failure("timed out")}) {
    state_.set_available("0.6.0");
    label_->label = "Install update 0.6.0";
    script_.checks = {recheck};
    flows().run_flow();

    EXPECT_EQ(script_.installs, 0);
    EXPECT_EQ(label(), "Install update 0.6.0");
    EXPECT_EQ(state_.available(), "0.6.0");
    EXPECT_TRUE(shell_.notifications.empty());
    EXPECT_EQ(errors_.str(), "");
    EXPECT_FALSE(state_.updating());
  }
  EXPECT_EQ(events(), 4u);  // start and end of each flow
}

TEST_F(UpdateFlow, AFailedInstallKeepsTheDownloadingLabelAndPointsToTheDownloadPage) {
  state_.set_available("0.6.0");
  script_.checks = {found("0.6.0")};
  script_.install = Result<std::filesystem::path>::fail("Download request failed with status: 404");
  flows().run_flow();

  EXPECT_EQ(label(), "Downloading update\u2026");
  EXPECT_EQ(shell_.notifications,
            (Notes{{"Ambrisa", "Update failed. Please download again from chat.example/download."}}));
  EXPECT_EQ(errors_.str(), "ambrisa: update failed: Download request failed with status: 404\n");
  EXPECT_FALSE(shell_.restarted_into);
  EXPECT_FALSE(state_.updating());
  EXPECT_EQ(events(), 2u);

  shell_.language = "de";
  script_.checks = {found("0.6.0")};
  flows().run_flow();
  EXPECT_EQ(shell_.notifications.back().second,
            "Update fehlgeschlagen. Bitte neu von chat.example/download laden.");
}

TEST_F(UpdateFlow, OnlyOneFlowRunsAtATime) {
  state_.set_available("0.6.0");
  script_.hold_checks = true;
  script_.checks = {nothing()};
  auto f = flows();
  std::thread first([&] { f.run_flow(); });
  {
    std::unique_lock lock(script_.mutex);
    script_.changed.wait(lock, [&] { return script_.waiting; });
  }
  EXPECT_TRUE(state_.updating());

  f.run_flow();  // a second click while the first flow waits for the server
  EXPECT_EQ(script_.made, 1);
  EXPECT_EQ(events(), 1u);

  {
    std::lock_guard lock(script_.mutex);
    script_.released = true;
  }
  script_.changed.notify_all();
  first.join();
  EXPECT_EQ(script_.checked, 1);
  EXPECT_FALSE(state_.updating());

  // Once it has ended, the next click starts a flow again.
  script_.hold_checks = false;
  script_.checks = {nothing()};
  f.run_flow();
  EXPECT_EQ(script_.checked, 2);
}

TEST_F(UpdateFlow, WithoutATrayOnlyTheLabelIsMissing) {
  tray_.update_item = nullptr;
  script_.checks = {found("0.6.0")};
  flows().check(CheckMode::silent);
  EXPECT_EQ(state_.available(), "0.6.0");
  EXPECT_EQ(shell_.notifications.size(), 1u);
  EXPECT_EQ(label(), "Check for updates");
}

// A copy the package manager owns announces updates and leaves installing them to that manager.
TEST_F(UpdateFlow, WithAPackageManagerUpdatesAreAnnouncedOncePerVersionAndNeverInstalled) {
  struct Row {
    std::string language;
    std::string label;
    Notes notes;
  };
  const std::vector<Row> rows = {
      {"en_US", "Update 0.6.0 available",
       {{"Ambrisa 0.6.0 is available", "Install it with your system's software updates."}}},
      {"de_DE.UTF-8", "Update 0.6.0 verf\u00FCgbar",
       {{"Ambrisa 0.6.0 ist da", "Mit der Softwareaktualisierung des Systems installieren."}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    shell_.notifications.clear();
    shell_.opened.clear();
    shell_.language = row.language;
    state_.set_available(std::nullopt);
    script_.checks = {found("0.6.0"), found("0.6.0")};
    script_.install = Result<std::filesystem::path>::ok("/home/u/app/current/ambrisa");
    auto f = flows(UpdateDelivery::package_manager);

    f.check(CheckMode::silent);
    f.check(CheckMode::silent);  // the same version: no second notification
    EXPECT_EQ(label(), row.label);
    EXPECT_EQ(shell_.notifications, row.notes);

    // The entry and desktop_update open the download page; nothing is fetched or started.
    const int checks_before = script_.checked;
    f.run_flow();
    EXPECT_EQ(shell_.opened, std::vector<std::string>{"https://chat.example/download"});
    EXPECT_EQ(script_.checked, checks_before);  // no re-check either
    EXPECT_EQ(script_.installs, 0);
    EXPECT_FALSE(shell_.restarted_into);
    EXPECT_FALSE(state_.updating());
    EXPECT_EQ(label(), row.label);
  }
}

TEST_F(UpdateFlow, WithAPackageManagerAClickBeforeAnyFindChecksAndAnnouncesOnly) {
  script_.checks = {found("0.6.0")};
  script_.install = Result<std::filesystem::path>::ok("/home/u/app/current/ambrisa");
  flows(UpdateDelivery::package_manager).run_flow();
  EXPECT_EQ(state_.available(), "0.6.0");
  EXPECT_EQ(label(), "Update 0.6.0 available");
  EXPECT_EQ(shell_.notifications.size(), 1u);
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_EQ(script_.installs, 0);
  EXPECT_FALSE(state_.updating());
}

TEST_F(UpdateFlow, WithAPackageManagerAReplacedProgramIsOfferedAndStartedByTheEntry) {
  state_.set_available("0.6.0");
  replaced_ = true;
  script_.checks = {found("0.6.0")};
  auto f = flows(UpdateDelivery::package_manager);
  f.check(CheckMode::silent);
  EXPECT_EQ(label(), "Restart to finish the update");
  EXPECT_TRUE(shell_.notifications.empty());

  bool agents_stopped = false;
  shell_.before_restart([&] { agents_stopped = true; });
  f.run_flow();
  EXPECT_EQ(shell_.restarted_into, "/usr/bin/ambrisa");
  EXPECT_TRUE(agents_stopped);
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_EQ(script_.installs, 0);

  // Should the new program not start, the user hears of it as of any failed update.
  ASSERT_TRUE(shell_.restart_failed);
  EXPECT_EQ(shell_.restart_failed("No such file or directory"), update_failed_notice("en"));
  EXPECT_EQ(errors_.str(),
            "ambrisa: update failed: the new program could not be started: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace amb
