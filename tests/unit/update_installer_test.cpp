#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "update/installer.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::sh;
using test::snapshot;
using test::write_text;

class UpdateInstaller : public ::testing::Test {
 protected:
  // A release archive made with tar from files {name: content}; names ending in "*" are
  // made executable (without the star).
  fs::path archive(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path stage = dir_ / ("stage-" + name);
    fs::create_directories(stage);
    for (const auto& [name_in_archive, content] : files) {
      std::string file = name_in_archive;
      const bool executable = file.ends_with("*");
      if (executable) file.pop_back();
      fs::create_directories((stage / file).parent_path());
      write_text(stage / file, content);
      if (executable) ::chmod((stage / file).c_str(), 0755);
    }
    const fs::path out = dir_ / (name + ".tar.gz");
    sh("tar -czf " + quoted(out) + " -C " + quoted(stage) + " .");
    return out;
  }

  // An installed version folder with its program, and "current" pointing at it.
  void install_by_hand(const std::string& version) {
    fs::create_directories(root() / "versions" / version);
    write_text(root() / "versions" / version / "ambrisa", "program " + version);
    fs::remove(root() / "current");
    fs::create_directory_symlink("versions/" + version, root() / "current");
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path running_elsewhere() const { return dir_ / "build" / "ambrisa"; }

  test::TempDir dir_;
};

TEST_F(UpdateInstaller, AFirstInstallCreatesTheVersionAndPointsCurrentAtIt) {
  const fs::path release = archive("r", {{"ambrisa*", "program 0.6.0"}, {"resources/cli/agent.js", "js"}});
  auto program = install_release(release, "0.6.0", root(), running_elsewhere());
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program.value(), root() / "current" / "ambrisa");
  EXPECT_EQ(test::read_text(program.value()), "program 0.6.0");
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.6.0");
  EXPECT_EQ(test::read_text(root() / "current" / "resources" / "cli" / "agent.js"), "js");
  struct stat st {};
  ASSERT_EQ(::stat(program.value().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Nothing is left over from unpacking.
  for (const auto& [path, what] : snapshot(root() / "versions")) EXPECT_FALSE(path.starts_with(".")) << path;
}

TEST_F(UpdateInstaller, KeepsThePreviousVersionAndRemovesOlderOnes) {
  install_by_hand("0.4.0");
  install_by_hand("0.5.1");
  const fs::path running = root() / "versions" / "0.5.1" / "ambrisa";
  EXPECT_EQ(install_root(running, dir_ / "elsewhere"), root());

  auto program = install_release(archive("r", {{"ambrisa*", "program 0.6.0"}}), "0.6.0", root(), running);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.6.0");
  EXPECT_TRUE(fs::exists(root() / "versions" / "0.5.1" / "ambrisa"));
  EXPECT_FALSE(fs::exists(root() / "versions" / "0.4.0"));
}

TEST_F(UpdateInstaller, AVersionFolderThatExistsAlreadyIsNeverOverwritten) {
  // "current" points at 0.6.0 while an older build runs from elsewhere and installs 0.6.0 again.
  install_by_hand("0.6.0");
  auto program = install_release(archive("r", {{"ambrisa*", "new 0.6.0"}}), "0.6.0", root(), running_elsewhere());
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(test::read_text(program.value()), "new 0.6.0");
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.6.0_2");
  EXPECT_EQ(test::read_text(root() / "versions" / "0.6.0" / "ambrisa"), "program 0.6.0");
}

TEST_F(UpdateInstaller, AFailureLeavesTheInstalledVersionsAsTheyWere) {
  struct Case {
    const char* name;
    std::function<fs::path()> release;
    std::string version = "0.6.0";
    std::function<void()> prepare = [] {};
  };
  const Case cases[] = {
      {"archive without the program", [&] { return archive("a", {{"resources/x", "x"}}); }},
      {"program in a sub-folder only", [&] { return archive("b", {{"bin/ambrisa*", "p"}}); }},
      {"program not executable", [&] { return archive("c", {{"ambrisa", "p"}}); }},
      {"not an archive", [&] {
         write_text(dir_ / "d.tar.gz", std::string(5000, 'z'));
         return dir_ / "d.tar.gz";
       }},
      {"archive cut short", [&] {
         const fs::path full = archive("e", {{"ambrisa*", std::string(200000, 'p')}});
         fs::resize_file(full, fs::file_size(full) / 2);
         return full;
       }},
      {"missing archive", [&] { return dir_ / "nowhere.tar.gz"; }},
      {"version that names another folder", [&] { return archive("f", {{"ambrisa*", "p"}}); }, "../../escape"},
      {"current cannot be replaced", [&] { return archive("g", {{"ambrisa*", "p"}}); }, "0.6.0",
       [&] {
         // A real folder where the link belongs: a rename cannot put a link over it.
         fs::remove(root() / "current");
         fs::create_directories(root() / "current" / "keep");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    install_by_hand("0.4.0");
    install_by_hand("0.5.1");
    c.prepare();
    const fs::path release = c.release();
    const auto before = snapshot(root());

    auto program = install_release(release, c.version, root(), root() / "versions" / "0.5.1" / "ambrisa");
    EXPECT_FALSE(program);
    EXPECT_FALSE(program.error().empty());
    EXPECT_EQ(snapshot(root()), before);
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
  }
}

TEST_F(UpdateInstaller, RollingBackPutsCurrentBackAndRemovesTheNewVersion) {
  const struct {
    const char* name;
    std::vector<std::string> installed;  // by hand, the last one current
    std::string version;
    std::map<std::string, std::string> after;  // the whole root after install and roll back
  } rows[] = {
      {"over an installed version", {"0.5.1"}, "0.6.0",
       {{"current", "-> versions/0.5.1"}, {"versions", "dir"}, {"versions/0.5.1", "dir"},
        {"versions/0.5.1/ambrisa", "program 0.5.1"}}},
      // The install already removed 0.4.0; the previous version is what comes back.
      {"over two installed versions", {"0.4.0", "0.5.1"}, "0.6.0",
       {{"current", "-> versions/0.5.1"}, {"versions", "dir"}, {"versions/0.5.1", "dir"},
        {"versions/0.5.1/ambrisa", "program 0.5.1"}}},
      {"over the same version", {"0.6.0"}, "0.6.0",
       {{"current", "-> versions/0.6.0"}, {"versions", "dir"}, {"versions/0.6.0", "dir"},
        {"versions/0.6.0/ambrisa", "program 0.6.0"}}},
      {"a first install", {}, "0.6.0", {{"versions", "dir"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root());
    for (const std::string& version : row.installed) install_by_hand(version);
    const std::string previous = current_version(root());
    EXPECT_EQ(previous, row.installed.empty() ? "" : row.installed.back());

    ASSERT_TRUE(install_release(archive("r", {{"ambrisa*", "new"}}), row.version, root(), running_elsewhere()));
    EXPECT_NE(current_version(root()), previous);
    EXPECT_EQ(roll_back_release(root(), previous), std::nullopt);
    EXPECT_EQ(snapshot(root()), row.after);
    // Once undone, there is nothing more to undo.
    EXPECT_EQ(roll_back_release(root(), previous), std::nullopt);
    EXPECT_EQ(snapshot(root()), row.after);
  }
}

TEST_F(UpdateInstaller, FindsTheRootOnlyFromAnInstalledLayout) {
  install_by_hand("0.5.1");
  const fs::path fallback = dir_ / "fallback";
  const std::pair<fs::path, fs::path> rows[] = {
      {root() / "versions" / "0.5.1" / "ambrisa", root()},
      {running_elsewhere(), fallback},
      // A "versions" folder without a "current" link beside it is not an install.
      {dir_ / "opt" / "versions" / "1.0.0" / "ambrisa", fallback},
  };
  for (const auto& [exe, expected] : rows) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(install_root(exe, fallback), expected);
    // Desktop entries name the "current" link of an install, which outlives this version's
    // folder, and the program itself anywhere else.
    EXPECT_EQ(launch_program(exe), expected == fallback ? exe : root() / "current" / "ambrisa");
  }
}

}  // namespace
}  // namespace amb
