// How the program tells how it was installed, which decides who updates it and which desktop
// entries it writes.
#include <gtest/gtest.h>

#include "platform/freedesktop/desktop_entries.h"
#include "platform/freedesktop/install_layout.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

TEST(InstallKind, TheMarkerAloneMakesAPackageAndNamesItsLauncher) {
  test::TempDir dir;
  // A package's tree as its install rule writes it: the program, the marker naming the launcher
  // from the program's folder, the launcher a link to the program.
  const auto package_tree = [&](const fs::path& prefix, const fs::path& program_dir,
                                const std::string& marker) {
    fs::create_directories(prefix / program_dir / "resources");
    test::write_text(prefix / program_dir / "ambrisa", "");
    test::write_text(prefix / program_dir / "resources/package-managed", marker);
    fs::create_directories(prefix / "bin");
    fs::create_symlink(fs::relative(prefix / program_dir / "ambrisa", prefix / "bin"),
                       prefix / "bin/ambrisa");
  };
  package_tree(dir / "pkg", "lib/ambrisa", "# comment\nlauncher=../../bin/ambrisa\n");
  package_tree(dir / "multiarch", "lib/x86_64-linux-gnu/ambrisa", "launcher=../../../bin/ambrisa\n");
  package_tree(dir / "absolute", "lib/ambrisa", "launcher=" + (dir / "absolute/bin/ambrisa").string());
  // Markers that name no launcher, or one that is not there: the program starts as itself.
  package_tree(dir / "old", "lib/ambrisa", "");
  package_tree(dir / "gone", "lib/ambrisa", "launcher=../../sbin/ambrisa\n");
  package_tree(dir / "empty", "lib/ambrisa", "launcher=\n");
  fs::create_directories(dir / "user/versions/0.5.1");
  fs::create_directory_symlink("versions/0.5.1", dir / "user/current");
  fs::create_directories(dir / "build/resources");
  // A per-user layout whose version carries the marker: the marker wins.
  fs::create_directories(dir / "both/versions/0.5.1/resources");
  test::write_text(dir / "both/versions/0.5.1/resources/package-managed", "");
  fs::create_directory_symlink("versions/0.5.1", dir / "both/current");
  // A folder by the marker's name, or a marker named otherwise, does not count.
  fs::create_directories(dir / "folder/resources/package-managed");
  fs::create_directories(dir / "other/resources/package-managed.d");
  // The package's layout without its marker, such as a build tree installed by hand.
  fs::create_directories(dir / "unmarked/lib/ambrisa/resources");

  struct Row {
    fs::path exe;
    InstallKind kind;
    fs::path launch;  // what desktop entries start
  };
  const std::vector<Row> rows = {
      {dir / "pkg/lib/ambrisa/ambrisa", InstallKind::package_managed, dir / "pkg/bin/ambrisa"},
      {dir / "multiarch/lib/x86_64-linux-gnu/ambrisa/ambrisa", InstallKind::package_managed,
       dir / "multiarch/bin/ambrisa"},
      {dir / "absolute/lib/ambrisa/ambrisa", InstallKind::package_managed,
       dir / "absolute/bin/ambrisa"},
      {dir / "old/lib/ambrisa/ambrisa", InstallKind::package_managed, dir / "old/lib/ambrisa/ambrisa"},
      {dir / "gone/lib/ambrisa/ambrisa", InstallKind::package_managed,
       dir / "gone/lib/ambrisa/ambrisa"},
      {dir / "empty/lib/ambrisa/ambrisa", InstallKind::package_managed,
       dir / "empty/lib/ambrisa/ambrisa"},
      {dir / "user/versions/0.5.1/ambrisa", InstallKind::per_user, dir / "user/current/ambrisa"},
      {dir / "build/ambrisa", InstallKind::plain_build, dir / "build/ambrisa"},
      {dir / "both/versions/0.5.1/ambrisa", InstallKind::package_managed,
       dir / "both/versions/0.5.1/ambrisa"},
      {dir / "folder/ambrisa", InstallKind::plain_build, dir / "folder/ambrisa"},
      {dir / "other/ambrisa", InstallKind::plain_build, dir / "other/ambrisa"},
      {dir / "unmarked/lib/ambrisa/ambrisa", InstallKind::plain_build,
       dir / "unmarked/lib/ambrisa/ambrisa"},
      // Under /usr without a marker (a build tree in /usr/src): where a program lies says nothing.
      {"/usr/src/ambrisa/build/ambrisa", InstallKind::plain_build, "/usr/src/ambrisa/build/ambrisa"},
      {"/usr/lib64/ambrisa-none/ambrisa", InstallKind::plain_build, "/usr/lib64/ambrisa-none/ambrisa"},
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
  test::TempDir dir;
  fs::create_directories(dir / "lib/ambrisa/resources");
  test::write_text(dir / "lib/ambrisa/resources/package-managed", "launcher=../../bin/ambrisa\n");
  EXPECT_EQ(install_kind(live_path((dir / "lib/ambrisa/ambrisa (deleted)").string())),
            InstallKind::package_managed);
}

// The lines of an entry as "key=value" pairs, in order; a line without "=" is kept whole.
std::vector<std::string> entry_keys(const std::string& entry) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at < entry.size()) {
    const std::size_t end = entry.find('\n', at);
    const std::string line = entry.substr(at, end - at);
    keys.push_back(line.substr(0, line.find('=')));
    at = end == std::string::npos ? entry.size() : end + 1;
  }
  return keys;
}

// The Exec line as the format writes it: Exec's quoting of the argument (a backslash before
// `"`, `` ` ``, `$` and `\`, `%` doubled), then the value's own escapes (a backslash doubled,
// line feed, tab and carriage return as \n, \t, \r).
TEST(LinkHandlerEntry, NamesTheProgramOnOneExecLineWhateverItsPathHolds) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/opt/ambrisa", R"(Exec="/opt/ambrisa" %u)"},
      {"/home/u/My Apps/ambrisa", R"(Exec="/home/u/My Apps/ambrisa" %u)"},
      {"/home/jos\xc3\xa9/\xe6\x97\xa5/ambrisa", "Exec=\"/home/jos\xc3\xa9/\xe6\x97\xa5/ambrisa\" %u"},
      {"/tmp/a\"b`c$d\\e%f/ambrisa", R"(Exec="/tmp/a\\"b\\`c\\$d\\\\e%%f/ambrisa" %u)"},
      // A line break would end the value and start keys of its own.
      {"/tmp/a\nMimeType=text/html;\nExec=/bin/evil %u\n/ambrisa",
       R"(Exec="/tmp/a\nMimeType=text/html;\nExec=/bin/evil %%u\n/ambrisa" %u)"},
      {"/tmp/t\tab\r/ambrisa", R"(Exec="/tmp/t\tab\r/ambrisa" %u)"},
      {"/tmp/\\n/ambrisa", R"(Exec="/tmp/\\\\n/ambrisa" %u)"},
  };
  const std::vector<std::string> keys = {"[Desktop Entry]", "Type", "Name", "Comment", "Exec",
                                         "Icon", "Terminal", "Categories", "StartupWMClass",
                                         "MimeType"};
  for (const auto& [program, exec] : rows) {
    SCOPED_TRACE(program);
    const auto entry = link_handler_entry(program);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_NE(entry.value().find("\n" + exec + "\n"), std::string::npos) << entry.value();
    EXPECT_EQ(entry_keys(entry.value()), keys);
    EXPECT_TRUE(entry.value().ends_with("\nMimeType=x-scheme-handler/ambrisa;\n"));
    EXPECT_TRUE(is_own_link_handler_entry(entry.value()));
  }
}

TEST(LinkHandlerEntry, RefusesAPathNoEntryCanName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/tmp/\xff/ambrisa", "not UTF-8 text"},
      {"/tmp/\xc3(/ambrisa", "not UTF-8 text"},
      {"/tmp/\xc0\xaf/ambrisa", "not UTF-8 text"},  // an overlong "/"
      {"/tmp/\xed\xa0\x80/ambrisa", "not UTF-8 text"},  // a surrogate
      {"/tmp/a\x01" "b/ambrisa", "control character"},
      {"/tmp/a\x1b[31m/ambrisa", "control character"},
      {"/tmp/a\x7f/ambrisa", "control character"},
  };
  for (const auto& [program, says] : rows) {
    SCOPED_TRACE(program);
    const auto entry = link_handler_entry(program);
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().find(says), std::string::npos) << entry.error();
  }
}

// A package-managed copy removes the user's link entry only when the program wrote it as it is.
TEST(LinkHandlerEntry, OnlyAnEntryExactlyAsWrittenCountsAsOurs) {
  for (const fs::path program :
       {"/home/u/.local/share/com.ambrisa.desktop/app/current/ambrisa", "/home/u/My Apps/ambrisa",
        "/tmp/a\"b`c$d\\e%f/ambrisa", "/tmp/%u/ambrisa", "/tmp/x\\\\\\\"/ambrisa",
        "/tmp/a\nb\tc\rd/ambrisa"}) {
    SCOPED_TRACE(program);
    const std::string entry = link_handler_entry(program).value();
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
  const std::string plain = link_handler_entry("/opt/ambrisa").value();
  std::string unquoted = plain;
  unquoted.replace(unquoted.find("\"/opt/ambrisa\""), 14, "/opt/ambrisa");
  // An entry an older version wrote for a path with a line break, which the break cut in two.
  std::string cut = plain;
  cut.replace(cut.find("/opt/ambrisa"), 12, "/opt/a\nb");
  for (const std::string& text :
       {std::string(), std::string("[Desktop Entry]\nExec=\"/opt/ambrisa\" %u\n"), unquoted,
        cut, plain.substr(0, plain.find("\nIcon=") + 1)}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_own_link_handler_entry(text));
  }
}

}  // namespace
}  // namespace amb
