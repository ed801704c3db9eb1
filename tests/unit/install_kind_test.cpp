// How the program tells how it was installed, which decides who updates it and which desktop
// entries it writes.
#include <gtest/gtest.h>

#include "platform/posix/desktop_entries.h"
#include "platform/posix/install_layout.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

TEST(InstallKind, FromWhereTheProgramLiesAndWhatLiesBesideIt) {
  test::TempDir dir;
  // A package's tree, a per-user install with its "current" link, and a build folder.
  fs::create_directories(dir / "pkg/lib/ambrisa/resources");
  test::write_text(dir / "pkg/lib/ambrisa/resources/package-managed", "");
  fs::create_directories(dir / "user/versions/0.5.1");
  fs::create_directory_symlink("versions/0.5.1", dir / "user/current");
  fs::create_directories(dir / "build/resources");
  // A per-user layout whose version carries the marker: the marker wins.
  fs::create_directories(dir / "both/versions/0.5.1/resources");
  test::write_text(dir / "both/versions/0.5.1/resources/package-managed", "");
  fs::create_directory_symlink("versions/0.5.1", dir / "both/current");
  // A marker named like the real one but a folder elsewhere does not count.
  fs::create_directories(dir / "other/resources/package-managed.d");

  struct Row {
    fs::path exe;
    InstallKind kind;
    fs::path launch;  // what desktop entries start
  };
  const std::vector<Row> rows = {
      {dir / "pkg/lib/ambrisa/ambrisa", InstallKind::package_managed, dir / "pkg/bin/ambrisa"},
      {dir / "user/versions/0.5.1/ambrisa", InstallKind::per_user, dir / "user/current/ambrisa"},
      {dir / "build/ambrisa", InstallKind::plain_build, dir / "build/ambrisa"},
      {dir / "both/versions/0.5.1/ambrisa", InstallKind::package_managed,
       dir / "both/versions/0.5.1/ambrisa"},
      {dir / "other/ambrisa", InstallKind::plain_build, dir / "other/ambrisa"},
      // Under /usr without the marker (an older package, another packager's layout).
      {"/usr/lib/ambrisa/ambrisa", InstallKind::package_managed, "/usr/bin/ambrisa"},
      {"/usr/lib64/ambrisa/ambrisa", InstallKind::package_managed, "/usr/bin/ambrisa"},
      {"/usr/bin/ambrisa", InstallKind::package_managed, "/usr/bin/ambrisa"},
      // What the administrator installs by hand is not the package manager's.
      {"/usr/local/lib/ambrisa/ambrisa", InstallKind::plain_build, "/usr/local/lib/ambrisa/ambrisa"},
      {"/usr/local/bin/ambrisa", InstallKind::plain_build, "/usr/local/bin/ambrisa"},
      {"/usrx/lib/ambrisa/ambrisa", InstallKind::plain_build, "/usrx/lib/ambrisa/ambrisa"},
      {"/usr/../home/u/ambrisa", InstallKind::plain_build, "/usr/../home/u/ambrisa"},
      {"/usr/local/../lib/ambrisa/ambrisa", InstallKind::package_managed, "/usr/local/../bin/ambrisa"},
      {"usr/lib/ambrisa/ambrisa", InstallKind::plain_build, "usr/lib/ambrisa/ambrisa"},
      {"/usr", InstallKind::plain_build, "/usr"},
      {"", InstallKind::plain_build, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe);
    EXPECT_EQ(install_kind(row.exe), row.kind);
    EXPECT_EQ(launch_program(row.exe), row.launch);
  }
}

TEST(InstallKind, AProgramReplacedOnDiskIsToldByItsDeletedMark) {
  struct Row {
    fs::path target;  // what /proc/self/exe points at
    fs::path live;
    bool replaced;
  };
  const std::vector<Row> rows = {
      {"/usr/lib/ambrisa/ambrisa (deleted)", "/usr/lib/ambrisa/ambrisa", true},
      {"/usr/lib/ambrisa/ambrisa", "/usr/lib/ambrisa/ambrisa", false},
      {"/home/u/my (deleted) builds/ambrisa", "/home/u/my (deleted) builds/ambrisa", false},
      {"/home/u/ambrisa(deleted)", "/home/u/ambrisa(deleted)", false},
      {" (deleted)", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(live_path(row.target), row.live);
    EXPECT_EQ(replaced_on_disk(row.target), row.replaced);
  }
  // The package's tree, told apart also after an upgrade has replaced the program.
  EXPECT_EQ(install_kind(live_path("/usr/lib/ambrisa/ambrisa (deleted)")),
            InstallKind::package_managed);
}

// A package-managed copy removes the user's link entry only when the program wrote it as it is.
TEST(LinkHandlerEntry, OnlyAnEntryExactlyAsWrittenCountsAsOurs) {
  for (const fs::path program :
       {"/home/u/.local/share/com.ambrisa.desktop/app/current/ambrisa", "/home/u/My Apps/ambrisa",
        "/tmp/a\"b`c$d\\e%f/ambrisa", "/tmp/%u/ambrisa", "/tmp/x\\\\\\\"/ambrisa"}) {
    SCOPED_TRACE(program);
    const std::string entry = link_handler_entry(program);
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ambrisa;\n"), std::string::npos);
    EXPECT_TRUE(is_own_link_handler_entry(entry));
    // Changed by someone: a line added, a value edited, another argument, a line ending lost.
    EXPECT_FALSE(is_own_link_handler_entry(entry + "NoDisplay=true\n"));
    std::string renamed = entry;
    renamed.replace(renamed.find("Name=Ambrisa"), 12, "Name=Mine");
    EXPECT_FALSE(is_own_link_handler_entry(renamed));
    std::string other_argument = entry;
    other_argument.replace(other_argument.find("\" %u\n"), 5, "\" --x %u\n");
    EXPECT_FALSE(is_own_link_handler_entry(other_argument));
    EXPECT_FALSE(is_own_link_handler_entry(entry.substr(0, entry.size() - 1)));
  }
  const std::string plain = link_handler_entry("/opt/ambrisa");
  std::string unquoted = plain;
  unquoted.replace(unquoted.find("\"/opt/ambrisa\""), 14, "/opt/ambrisa");
  for (const std::string& text :
       {std::string(), std::string("[Desktop Entry]\nExec=\"/opt/ambrisa\" %u\n"), unquoted,
        link_handler_entry("")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_own_link_handler_entry(text));
  }
}

}  // namespace
}  // namespace amb
