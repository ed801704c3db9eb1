// The confinement's rules: what an agent may change and must not see for a given environment,
// the bubblewrap options built from that, the entry's report, and the per-folder choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "computer/confined_launch.h"
#include "computer/confinement_plan.h"
#include "computer/confinement_settings.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Env = std::map<std::string, std::string>;

// Builds the inputs for a made-up user, so no test depends on the real environment. The fixed uid
// 1000 is why the tests expect /run/user/1000 wherever XDG_RUNTIME_DIR is not set.
ConfinementInputs inputs(const fs::path& project, Env env = {}, const fs::path& home = "/home/ann") {
  ConfinementInputs in;
  in.project = project;
  in.home = home;
  // The map is captured by copy, so the lookup stays valid after this function returns. An unset
  // variable gives nullopt and one set to "" gives an empty text, which keeps the two cases apart
  // for the code under test.
  in.env = [env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  in.uid = 1000;
  // These follow `home` alone, not the XDG variables in `env`. A test that moves XDG_CONFIG_HOME
  // to /cfg therefore still expects /home/ann/.config/com.ambrisa.desktop to be hidden.
  in.own_state = {home / ".local/share/com.ambrisa.desktop", home / ".config/com.ambrisa.desktop",
                  home / ".cache/com.ambrisa.desktop"};
  return in;
}

// Compares whole paths: a listed parent folder does not count as holding `path`.
bool has(const Paths& list, const fs::path& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// Compares the whole list, so the order counts too: project, /tmp, cache, .npm, .ambrisa, then the
// config, data and state folders.
TEST(ConfinementPlan, WritableFoldersFollowTheXdgVariablesAndIgnoreRelativeOnes) {
  struct Case {
    const char* what;
    Env env;
    Paths writable;
  };
  // The cache and .npm are writable as a whole, but of the config, data and state folders only the
  // `ambrisa` subfolder is. The trailing slash of "/var/cache/ann x/" must be gone from the
  // result, because fs::path treats "/a/" and "/a" as different. In the third case the cache
  // equals the home and the state lies below the hidden .ssh, so both drop out and six entries
  // remain.
  const Case cases[] = {
      {"no variables: the usual places under the home",
       {},
       {"/home/ann/my project", "/tmp", "/home/ann/.cache", "/home/ann/.npm", "/home/ann/.ambrisa",
        "/home/ann/.config/ambrisa", "/home/ann/.local/share/ambrisa",
        "/home/ann/.local/state/ambrisa"}},
      {"absolute variables, with spaces and a trailing slash",
       {{"XDG_CACHE_HOME", "/var/cache/ann x/"},
        {"XDG_CONFIG_HOME", "/etc/ann cfg"},
        {"XDG_DATA_HOME", "/data/ännä"},
        {"XDG_STATE_HOME", "/state"}},
       {"/home/ann/my project", "/tmp", "/var/cache/ann x", "/home/ann/.npm", "/home/ann/.ambrisa",
        "/etc/ann cfg/ambrisa", "/data/ännä/ambrisa", "/state/ambrisa"}},
      {"a cache moved onto the home or into a hidden place is left out",
       {{"XDG_CACHE_HOME", "/home/ann"}, {"XDG_STATE_HOME", "/home/ann/.ssh/state"}},
       {"/home/ann/my project", "/tmp", "/home/ann/.npm", "/home/ann/.ambrisa",
        "/home/ann/.config/ambrisa", "/home/ann/.local/share/ambrisa"}},
      {"relative and empty values are ignored",
       {{"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", "./s"}},
       {"/home/ann/my project", "/tmp", "/home/ann/.cache", "/home/ann/.npm", "/home/ann/.ambrisa",
        "/home/ann/.config/ambrisa", "/home/ann/.local/share/ambrisa",
        "/home/ann/.local/state/ambrisa"}},
  };
  for (const Case& c : cases) {
    Result<ConfinementPlan> plan = confinement_plan(inputs("/home/ann/my project", c.env),
                                                    UiLanguage::english);
    // Ends the test on a refusal, since the next line needs a plan to read from.
    ASSERT_TRUE(plan) << c.what << ": " << plan.error();
    EXPECT_EQ(plan.value().writable, c.writable) << c.what;
  }
}

// A variable adds a hidden place and does not replace the usual one: with XDG_CONFIG_HOME=/cfg
// both /cfg/chromium and /home/ann/.config/chromium are expected, and ~/.gnupg stays hidden beside
// /keys/gpg.
TEST(ConfinementPlan, HidesSecretsAndTheProgramsOwnStateWhereverTheVariablesPoint) {
  Result<ConfinementPlan> plan = confinement_plan(
      inputs("/home/ann/p", {{"XDG_CONFIG_HOME", "/cfg"},
                             {"XAUTHORITY", "/run/user/1000/xauth_x"},
                             {"GNUPGHOME", "/keys/gpg"},
                             {"KUBECONFIG", "/k/one:relative:/k/two"}}),
      UiLanguage::english);
  ASSERT_TRUE(plan);
  const ConfinementPlan& p = plan.value();
  for (const char* folder :
       {"/home/ann/.ssh", "/home/ann/.gnupg", "/home/ann/.password-store", "/home/ann/.aws",
        "/home/ann/.kube", "/home/ann/.docker", "/home/ann/.mozilla", "/cfg/chromium",
        "/home/ann/.config/chromium", "/cfg/gcloud", "/home/ann/.local/share/keyrings",
        "/home/ann/.local/share/com.ambrisa.desktop", "/home/ann/.config/com.ambrisa.desktop",
        "/keys/gpg", "/run/libvirt"})
    EXPECT_TRUE(has(p.hidden_folders, folder)) << folder;
  // KUBECONFIG is a colon-separated list, so its absolute entries /k/one and /k/two each become a
  // hidden file. Files are listed apart from folders because they are hidden by another kind of
  // mount.
  for (const char* file : {"/home/ann/.netrc", "/home/ann/.git-credentials", "/home/ann/.Xauthority",
                           "/run/user/1000/xauth_x", "/k/one", "/k/two", "/run/docker.sock"})
    EXPECT_TRUE(has(p.hidden_files, file)) << file;
  // Covered places get an empty tmpfs in bwrap_options instead of being bound from the host.
  for (const char* place : {"/tmp", "/run/user/1000", "/run/dbus"})
    EXPECT_TRUE(has(p.covered, place)) << place;
}

TEST(ConfinementPlan, RefusesFoldersThatCannotBeKeptApart) {
  struct Case {
    fs::path project;
    Env env;
    const char* says;  // part of the refusal
  };
  // Three relations lead to a refusal: the project is a protected place, lies inside one, or holds
  // one too deep. The last row shows the third: GNUPGHOME sits two levels below the project, so
  // the agent could rename `keys` and put its own folder there.
  const Case cases[] = {
      {"/home/ann", {}, "home folder"},
      {"/home", {}, "home folder"},
      {"/", {}, "home folder"},
      {"/tmp", {}, "/tmp"},
      {"/run/user", {}, "/run/user/1000"},
      {"/run/user/1000/doc", {{"XDG_RUNTIME_DIR", "/run/user/1000/doc"}}, "runtime folder"},
      {"/home/ann/.ssh", {}, "/home/ann/.ssh"},
      {"/home/ann/.ssh/keys repo", {}, "/home/ann/.ssh"},
      {"/home/ann/.local/share/com.ambrisa.desktop/web", {}, "com.ambrisa.desktop"},
      {"/home/ann/.netrc", {}, ".netrc"},
      // Holding this program's state two levels down: the agent could move `share` aside.
      {"/home/ann/.local", {}, "deeper inside"},
      {"/home/ann/src", {{"GNUPGHOME", "/home/ann/src/keys/gnupg"}}, "/home/ann/src/keys/gnupg"},
  };
  for (const Case& c : cases) {
    Result<ConfinementPlan> plan = confinement_plan(inputs(c.project, c.env), UiLanguage::english);
    ASSERT_FALSE(plan) << c.project;
    EXPECT_NE(plan.error().find(c.says), std::string::npos) << c.project << ": " << plan.error();
  }
  // The project /tmp/p alone is not the reason here: a home that is /tmp itself is refused, while
  // a home below it, such as /tmp/h, is accepted in a later test.
  Result<ConfinementPlan> shared_home = confinement_plan(inputs("/tmp/p", {}, "/tmp"), UiLanguage::english);
  ASSERT_FALSE(shared_home);
  EXPECT_NE(shared_home.error().find("home folder is a shared place"), std::string::npos);
  Result<ConfinementPlan> german = confinement_plan(inputs("/home/ann"), UiLanguage::german);
  ASSERT_FALSE(german);
  EXPECT_NE(german.error().find("persönlicher Ordner"), std::string::npos);
  // Holding a hidden place is fine: it stays hidden inside the project's view.
  EXPECT_TRUE(confinement_plan(inputs("/home/ann/.config"), UiLanguage::english));
  // The text "/home/annex" starts with "/home/ann" but is a sibling folder, so containment has to
  // be judged by path components and not by text prefix.
  EXPECT_TRUE(confinement_plan(inputs("/home/annex"), UiLanguage::english));
}

// Every path of `present` exists (a folder unless it names a file); nothing else does.
PathKindOf filesystem(std::set<fs::path> folders, std::set<fs::path> files = {}) {
  // The sets are copied into the returned function, which outlives the parameters. Parents are not
  // implied: a path counts as present only if it is listed itself.
  return [folders, files](const fs::path& path) {
    if (folders.contains(path)) return PathKind::folder;
    if (files.contains(path)) return PathKind::other;
    return PathKind::missing;
  };
}

// The index of the option `option` whose value (the word after it, or after "/dev/null") is
// `path`; -1 when there is none.
long position(const std::vector<std::string>& args, const std::string& option, const std::string& path) {
  // Returns the first match. Testing i + 1 against the size, and not i against size - 1, keeps an
  // empty list from wrapping around. The three-word form finds hidden files: in "--ro-bind
  // /dev/null /home/ann/.netrc" the path is the second word after the option.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option && (args[i + 1] == path || (i + 2 < args.size() && args[i + 2] == path &&
                                                       args[i + 1] == "/dev/null")))
      return static_cast<long>(i);
  // -1 is below every real index, so an order check also proves that the option expected later is
  // present.
  return -1;
}

TEST(ConfinementPlan, BwrapOptionsHideAfterBindingAndSkipWhatIsNotThere) {
  ConfinementInputs in = inputs("/home/ann/p");
  Result<ConfinementPlan> plan = confinement_plan(in, UiLanguage::english);
  ASSERT_TRUE(plan);
  // .npm, .gnupg and /run/dbus are in the plan but not in this list, which is what the -1 checks
  // below rely on.
  const auto kind = filesystem({"/home/ann/p", "/home/ann/.cache", "/home/ann/.ssh",
                                "/home/ann/.cache/com.ambrisa.desktop", "/run/user/1000",
                                "/home/ann/.config/ambrisa"},
                               {"/home/ann/.netrc"});
  const std::vector<std::string> args = bwrap_options(plan.value(), in.project, kind);

  // bwrap carries out its mounts in the order given, and a later one lies over an earlier one. The
  // read-only root must therefore come first, with /dev, /proc and the private /tmp placed on top
  // of it.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 15),
            (std::vector<std::string>{"--die-with-parent", "--new-session", "--unshare-pid",
                                      "--unshare-ipc", "--cap-drop", "ALL", "--ro-bind", "/", "/",
                                      "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"}));
  EXPECT_GE(position(args, "--remount-ro", "/run/user/1000"), 0);
  EXPECT_EQ(position(args, "--remount-ro", "/tmp"), -1) << "the private /tmp stays writable";
  EXPECT_EQ(position(args, "--tmpfs", "/run/dbus"), -1) << "missing places are left out";
  EXPECT_EQ(position(args, "--bind", "/home/ann/.npm"), -1);
  EXPECT_EQ(position(args, "--tmpfs", "/home/ann/.gnupg"), -1);
  // The cache is writable, and this program's cache inside it hidden after it.
  EXPECT_LT(position(args, "--bind", "/home/ann/.cache"),
            position(args, "--tmpfs", "/home/ann/.cache/com.ambrisa.desktop"));
  // Hiding has to follow the project's bind: a project that holds a hidden place would otherwise
  // bring it back into view.
  EXPECT_LT(position(args, "--bind", "/home/ann/p"), position(args, "--tmpfs", "/home/ann/.ssh"));
  // A tmpfs can only cover a folder, so a file is hidden by binding /dev/null over it.
  EXPECT_GE(position(args, "--ro-bind", "/home/ann/.netrc"), 0);
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"--chdir", "/home/ann/p"}));
  // Made read-only last, once everything inside them is mounted.
  EXPECT_GT(position(args, "--remount-ro", "/run/user/1000"), position(args, "--ro-bind", "/home/ann/.netrc"));
  // Writable places that do not exist are dropped from what is shown. /tmp stays although `kind`
  // calls it missing, because the sandbox gets its own.
  EXPECT_EQ(shown_writable(plan.value(), kind),
            (Paths{"/home/ann/p", "/tmp", "/home/ann/.cache", "/home/ann/.config/ambrisa"}));
}

TEST(ConfinementPlan, AHomeUnderTmpIsShownAgainReadOnlyWithWhatTheAgentRuns) {
  // As on a test machine: the home, the project and a build below the shared /tmp.
  ConfinementInputs in = inputs("/tmp/h/my project", {{"XDG_RUNTIME_DIR", "/tmp/h/runtime"}}, "/tmp/h");
  // One program inside the home, one outside /tmp and one below /tmp but outside the home.
  in.programs = {"/tmp/h/.nvm/versions/node/v22", "/usr", "/tmp/build"};
  Result<ConfinementPlan> plan = confinement_plan(in, UiLanguage::english);
  ASSERT_TRUE(plan) << plan.error();
  // Only what the empty /tmp would conceal needs revealing. The node folder comes along with
  // /tmp/h, and /usr is already visible through the read-only root, so neither has an entry of its
  // own.
  EXPECT_EQ(plan.value().revealed, (Paths{"/tmp/h", "/tmp/build"}));

  const auto kind = filesystem({"/tmp/h", "/tmp/h/my project", "/tmp/h/.cache", "/tmp/h/runtime",
                                "/tmp/h/.ssh", "/tmp/h/.cache/com.ambrisa.desktop", "/tmp/build",
                                "/tmp/other"});
  const std::vector<std::string> args = bwrap_options(plan.value(), in.project, kind);
  EXPECT_LT(position(args, "--tmpfs", "/tmp"), position(args, "--ro-bind", "/tmp/h"));
  // In the reverse order the home's read-only bind would lie over the project and make it
  // unwritable.
  EXPECT_LT(position(args, "--ro-bind", "/tmp/h"), position(args, "--bind", "/tmp/h/my project"));
  EXPECT_GE(position(args, "--ro-bind", "/tmp/build"), 0);
  // Covered and hidden again after the home's bind showed them.
  EXPECT_LT(position(args, "--ro-bind", "/tmp/h"), position(args, "--tmpfs", "/tmp/h/runtime"));
  EXPECT_LT(position(args, "--ro-bind", "/tmp/h"), position(args, "--tmpfs", "/tmp/h/.ssh"));
  EXPECT_GT(position(args, "--tmpfs", "/tmp/h/.cache/com.ambrisa.desktop"),
            position(args, "--bind", "/tmp/h/.cache"));
}

TEST(ConfinementPlan, MountsInsideCoveredPlacesComeBeforeTheyAreMadeReadOnly) {
  // XAUTHORITY in the runtime folder, as most desktops keep it; a project in the runtime folder.
  ConfinementInputs in = inputs("/run/user/1000/work", {{"XAUTHORITY", "/run/user/1000/xauth_1"}});
  Result<ConfinementPlan> plan = confinement_plan(in, UiLanguage::english);
  ASSERT_TRUE(plan) << plan.error();
  const auto kind = filesystem({"/run/user/1000", "/run/user/1000/work"}, {"/run/user/1000/xauth_1"});
  const std::vector<std::string> args = bwrap_options(plan.value(), in.project, kind);
  // A cover mounted after the project's bind would bury the project under an empty folder.
  EXPECT_LT(position(args, "--tmpfs", "/run/user/1000"), position(args, "--bind", "/run/user/1000/work"));
  // The mount point for xauth_1 has to be created inside the fresh tmpfs, which is no longer
  // possible once that is read-only.
  EXPECT_LT(position(args, "--ro-bind", "/run/user/1000/xauth_1"), position(args, "--remount-ro", "/run/user/1000"));
}

TEST(ConfinementPlan, AProgramInsideAHiddenPlaceIsShownAfterTheHiding) {
  // An update installed in this program's data folder runs the entry and the agent from there.
  const fs::path version = "/home/ann/.local/share/com.ambrisa.desktop/app/versions/1.2.0";
  ConfinementInputs in = inputs("/home/ann/p");
  // The second path lies inside the first and needs no entry of its own.
  in.programs = {version, version / "resources/cli", "/tmp"};
  Result<ConfinementPlan> plan = confinement_plan(in, UiLanguage::english);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan.value().revealed, (Paths{version})) << "never the shared /tmp itself";
  const auto kind = filesystem({"/home/ann/p", "/home/ann/.local/share/com.ambrisa.desktop", version});
  const std::vector<std::string> args = bwrap_options(plan.value(), in.project, kind);
  const long hidden = position(args, "--tmpfs", "/home/ann/.local/share/com.ambrisa.desktop");
  // The tmpfs empties the whole data folder, so the version folder must be bound back on top of
  // it, leaving the rest of the state hidden.
  EXPECT_GT(position(args, "--ro-bind", version.string()), hidden);
  EXPECT_GT(position(args, "--remount-ro", "/home/ann/.local/share/com.ambrisa.desktop"),
            position(args, "--ro-bind", version.string()));
}

// The cover comes first here as well, with no hidden file in the runtime folder.
TEST(ConfinementPlan, AProjectInsideARuntimeFolderIsBoundAfterItsCover) {
  ConfinementInputs in = inputs("/run/user/1000/work");
  Result<ConfinementPlan> plan = confinement_plan(in, UiLanguage::english);
  ASSERT_TRUE(plan) << plan.error();
  const auto kind = filesystem({"/run/user/1000", "/run/user/1000/work"});
  const std::vector<std::string> args = bwrap_options(plan.value(), in.project, kind);
  EXPECT_LT(position(args, "--tmpfs", "/run/user/1000"), position(args, "--bind", "/run/user/1000/work"));
}

TEST(ConfinementPlan, TheAgentsEnvironmentLosesTheDesktopsSockets) {
  // Names are matched whole, so DISPLAYX survives although DISPLAY is removed. The old TMPDIR is
  // dropped and /tmp appended at the end, since /var/tmp is not writable under the plan; the other
  // entries keep their order.
  const std::vector<std::string> env = confined_environment(
      {"PATH=/usr/bin", "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "DBUS_SESSION_BUS_ADDRESS=unix:x",
       "XAUTHORITY=/x", "SSH_AUTH_SOCK=/s", "TMPDIR=/var/tmp", "DISPLAYX=kept", "HOME=/home/ann",
       "SESSION_MANAGER=local/h:@/tmp/.ICE-unix/1"});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "DISPLAYX=kept", "HOME=/home/ann",
                                           "TMPDIR=/tmp"}));
}

TEST(ConfinementEntry, ReportsAreReadStrictly) {
  struct Case {
    const char* report;
    std::optional<int> abi;
    const char* error;
  };
  // Version 0 is a valid answer and differs from no answer: an empty report gives neither a
  // version nor an error. An error line after "landlock 7" discards the 7, so a version is only
  // given when no error was reported.
  const Case cases[] = {
      {"landlock 7\n", 7, ""},
      {"landlock 0\n", 0, ""},
      {"", std::nullopt, ""},
      {"landlock 7\nerror: cannot run /n: No such file or directory\n", std::nullopt,
       "cannot run /n: No such file or directory"},
      {"error: cannot open /p: Permission denied\n", std::nullopt, "cannot open /p: Permission denied"},
      {"landlock x7\n", std::nullopt, "unreadable report"},
  };
  for (const Case& c : cases) {
    const EntryReport report = read_entry_report(c.report);
    EXPECT_EQ(report.landlock_abi, c.abi) << c.report;
    EXPECT_EQ(report.error, c.error) << c.report;
  }
}

// One settings object is used throughout while the file changes beneath it, so its answers must
// come from the file each time and not from memory.
TEST(ConfinementSettings, AChoiceIsKeptPerFolderAndADamagedFileConfinesEveryFolder) {
  test::TempDir dir;
  const fs::path file = dir / "computer-confinement.json";
  ConfinementSettings settings(file);
  EXPECT_TRUE(settings.confined("/p")) << "confined by default, without a file";
  // set_confined returns nullopt when the change was saved.
  ASSERT_EQ(settings.set_confined("/p", false), std::nullopt);
  ASSERT_EQ(settings.set_confined("/q", false), std::nullopt);
  EXPECT_FALSE(settings.confined("/p"));
  EXPECT_TRUE(settings.confined("/r"));
  ASSERT_EQ(settings.set_confined("/p", true), std::nullopt);
  EXPECT_TRUE(settings.confined("/p"));
  // Only exceptions are stored. Confining /p again removes its entry, and a folder that is not
  // named, such as /r, counts as confined.
  EXPECT_EQ(test::read_text(file), "{\n  \"unconfined\": [\n    \"/q\"\n  ]\n}");

  // In order: cut short, a list at the top level, an entry that is no text, a text in place of the
  // list, and a byte that is not UTF-8.
  for (const char* damaged : {"{\"unconfined\": [\"/q\"", "[\"/q\"]", "{\"unconfined\": [1]}",
                              "{\"unconfined\": \"/q\"}", "\xff"}) {
    test::write_text(file, damaged);
    EXPECT_TRUE(settings.confined("/q")) << damaged;
  }
  // The next change keeps the damaged file aside and starts from an empty list.
  ASSERT_EQ(settings.set_confined("/s", false), std::nullopt);
  // The loop left its last damaged content, the single byte, in the file, so that is what the kept
  // copy holds.
  EXPECT_EQ(test::read_text(dir / "computer-confinement.json.bad"), "\xff");
  // The earlier exception for /q is not recovered from the damaged file, so /q is confined until
  // it is chosen again.
  EXPECT_TRUE(settings.confined("/q"));
  EXPECT_FALSE(settings.confined("/s"));
}

}  // namespace
}  // namespace amb
