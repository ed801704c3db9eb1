/*
 * Checks how a Node program is found and asked for its version. node_search_list turns environment
 * variables into a list of folders: those of PATH, then per-user installs that exist, then fixed
 * system folders. find_node takes the first fitting file from such a list, probe_node runs a
 * program under a time limit, and node_major_version reads the number from its output. Variables
 * come from a map and installs from temporary folders, so the user's own setup plays no part, and
 * shell scripts take the place of Node.
 */
#include "computer/node_locator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;
using Folders = std::vector<std::string>;

// The returned function owns its map and can outlive the argument. A name that is not in the map
// gives nullopt, which differs from a variable set to an empty text.
EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Expected at the end of each list, whether or not the folders exist on the machine running the
// test.
const Folders kSystem = {"/usr/local/bin", "/usr/bin", "/snap/bin"};

Folders with_system(Folders folders) {
  folders.insert(folders.end(), kSystem.begin(), kSystem.end());
  return folders;
}

// White space around the text is dropped, then leading "v"s, then one "+" is allowed. What is left
// before the first dot must be digits throughout and fit in 32 bits: 4294967295 is the largest
// such number, and one more gives no version.
TEST(NodeProbe, MajorVersionFromTheOutput) {
  struct Row {
    std::string output;
    std::optional<std::uint32_t> major;
  } rows[] = {
      {"v18.19.0\n", 18},
      {"v20.0.0\n", 20},
      {"20.0.0", 20},
      {"v22.11.0\r\n", 22},
      {"22.11.0", 22},
      {"20", 20},
      {"  \t v21.1.0 \n\n", 21},
      {"\u2003v21.1.0\u3000", 21},  // white space beyond ASCII
      {"vvv20.1", 20},
      {"+20.1.0", 20},
      {"v+24.0.0", 24},
      {"4294967295.0", 4294967295u},
      {"4294967296.0", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"v", std::nullopt},
      {".20", std::nullopt},
      {"-20.0.0", std::nullopt},
      {"++20", std::nullopt},
      {"v 20", std::nullopt},
      {"20a.1", std::nullopt},
      {"node v20.1.0", std::nullopt},
      {"v2\xff.1", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(node_major_version(row.output), row.major) << row.output;
}

// A fake home with the layouts of the per-user installers.
struct Home {
  TempDir dir;
  // Built from `dir`, which must therefore be declared first. The folder itself does not exist
  // until a test makes it.
  fs::path home = dir / "home";
  fs::path make(const fs::path& relative) {
    fs::create_directories(home / relative);
    return home / relative;
  }
  void alias(const std::string& name, const std::string& content) {
    // A name can hold a slash, such as "lts/iron", so the folder above the alias file is made, not
    // just .nvm/alias.
    fs::create_directories((home / ".nvm/alias" / name).parent_path());
    write_text(home / ".nvm/alias" / name, content);
  }
};

// The empty entries in "/opt/a::/opt/b:" are dropped. A per-user folder is listed because it
// exists, with no node program inside it.
TEST(NodeSearch, PathThenPerUserInstallsThenSystemFolders) {
  Home h;
  const fs::path volta = h.make(".volta/bin");
  const fs::path fnm = h.make(".local/share/fnm/aliases/default/bin");
  h.make(".fnm/aliases/default/bin");  // the second fnm place: only the first found counts
  const fs::path nvm = h.make(".nvm/versions/node/v20.11.1/bin");
  const fs::path asdf = h.make(".asdf/shims");
  const Folders list =
      node_search_list(fake_env({{"PATH", "/opt/a::/opt/b:"}, {"HOME", h.home.string()}}));
  EXPECT_EQ(list, with_system({"/opt/a", "/opt/b", volta, fnm, nvm, asdf}));
  EXPECT_EQ(search_path_text(list), "/opt/a:/opt/b:" + volta.string() + ":" + fnm.string() + ":" +
                                        nvm.string() + ":" + asdf.string() +
                                        ":/usr/local/bin:/usr/bin:/snap/bin");
}

// Without an absolute HOME there are no per-user folders to look in. A "~" is not expanded, so
// "~/bin" counts as relative and is left out.
TEST(NodeSearch, MissingInstallsAndVariablesLeaveNoEntries) {
  Home h;
  fs::create_directories(h.home);
  struct Row {
    std::map<std::string, std::string> env;
    Folders expected;
  } rows[] = {
      {{}, kSystem},
      {{{"PATH", ""}}, kSystem},
      {{{"PATH", ":::"}}, kSystem},
      {{{"PATH", "/x"}, {"HOME", h.home.string()}}, with_system({"/x"})},
      {{{"PATH", "/x:/x"}}, with_system({"/x", "/x"})},  // duplicates stay
      {{{"HOME", "relative/home"}}, kSystem},
      // Relative entries would be read from the project folder once the agent runs there.
      {{{"PATH", "node_modules/.bin:/x:.:bin:~/bin:../y"}}, with_system({"/x"})},
  };
  for (const Row& row : rows) EXPECT_EQ(node_search_list(fake_env(row.env)), row.expected);
}

// Each variable names the root of its installer, and the same subfolders are looked up below it as
// in the default place.
TEST(NodeSearch, InstallerVariablesTakeThePlaceOfTheHomeFolders) {
  Home h;
  h.make(".volta/bin");  // passed over: VOLTA_HOME says elsewhere
  const fs::path volta = h.make("v/bin");
  const fs::path fnm = h.make("f/aliases/default/bin");
  const fs::path nvm = h.make("n/versions/node/v22.1.0/bin");
  const fs::path asdf = h.make("a/shims");
  const Folders list = node_search_list(fake_env({{"HOME", h.home.string()},
                                                  {"VOLTA_HOME", (h.home / "v").string()},
                                                  {"FNM_DIR", (h.home / "f").string()},
                                                  {"NVM_DIR", (h.home / "n").string()},
                                                  {"ASDF_DATA_DIR", (h.home / "a").string()}}));
  EXPECT_EQ(list, with_system({volta, fnm, nvm, asdf}));
}

// Versions are compared as numbers: 20.11.1 is newer than 20.9.0, although it sorts before it as
// text. An alias may name another alias, and one that leads to no installed version falls back to
// the newest. "system" gives no folder at all.
TEST(NodeSearch, NvmDefaultAliasPicksTheNewestMatchingVersion) {
  struct Row {
    std::optional<std::string> alias;  // nullopt: no alias file
    std::map<std::string, std::string> more_aliases;
    std::optional<std::string> chosen;  // the version folder, nullopt: no entry
  } rows[] = {
      {std::nullopt, {}, "v22.3.0"},  // newest installed
      {"20\n", {}, "v20.11.1"},       // newest of the 20s, not v20.9.0
      {"v20.9", {}, "v20.9.0"},
      {"v18.19.0", {}, "v18.19.0"},
      {"2", {}, "v22.3.0"},  // no v2.x: newest
      {"lts/*", {{"lts/*", "lts/iron"}, {"lts/iron", "v20.9.0"}}, "v20.9.0"},
      {"lts/*", {}, "v22.3.0"},  // unresolved: newest
      {"node", {}, "v22.3.0"},
      {"work", {{"work", "18"}}, "v18.19.0"},  // an alias naming an alias
      {"system", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    // A new home for each row, so aliases of one row cannot reach the next.
    Home h;
    for (const char* version : {"v18.19.0", "v20.9.0", "v20.11.1", "v22.3.0"})
      h.make(fs::path(".nvm/versions/node") / version / "bin");
    // Would win as the newest version if the bin folder were not asked for.
    h.make(".nvm/versions/node/v99.0.0");  // no bin folder: not a usable install
    h.make(".nvm/versions/node/notaversion/bin");
    if (row.alias) h.alias("default", *row.alias);
    for (const auto& [name, content] : row.more_aliases) h.alias(name, content);
    const std::optional<fs::path> bin = nvm_default_bin(h.home / ".nvm");
    if (row.chosen)
      EXPECT_EQ(bin, h.home / ".nvm/versions/node" / *row.chosen / "bin")
          << row.alias.value_or("-");
    else
      EXPECT_EQ(bin, std::nullopt);
  }
  Home empty;
  EXPECT_EQ(nvm_default_bin(empty.make(".nvm")), std::nullopt);
}

// The order of the folders decides. A link to a regular file counts, and the link's own path is
// returned, not its target. Folders that do not exist are passed over.
TEST(NodeSearch, FindsTheFirstRegularFileNamedNode) {
  TempDir dir;
  fs::create_directories(dir / "a" / "node");  // a folder named node is passed over
  fs::create_directories(dir / "b");
  write_text(dir / "b" / "node", "");
  fs::create_directories(dir / "c");
  fs::create_symlink(dir / "b" / "node", dir / "c" / "node");
  EXPECT_EQ(find_node({(dir / "a").string(), (dir / "b").string()}), dir / "b" / "node");
  EXPECT_EQ(find_node({(dir / "c").string(), (dir / "b").string()}), dir / "c" / "node");
  EXPECT_EQ(find_node({(dir / "a").string(), "/no/such"}), std::nullopt);
}

fs::path fake_node(const TempDir& dir, const std::string& body) {
  const fs::path node = dir / "node";
  write_text(node, "#!/bin/sh\n" + body);
  // The probe starts the file as a program, so it needs the right to run.
  chmod(node.c_str(), 0755);
  return node;
}

bool process_gone(pid_t pid) {
  // Signal 0 sends nothing and just checks whether the process can be reached.
  if (kill(pid, 0) != 0) return true;
  // A zombie waiting for a parent that never reaps it is gone as well.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "123 (sleep) Z 1". The name in brackets may itself hold a ")", so the last
  // one is taken; the state letter stands two characters after it. Without a bracket the answer is
  // "not gone", and a polling caller asks again.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

TEST(NodeProbe, RunsTheProgramAndReadsItsOutput) {
  TempDir dir;
  // The arguments go to the error output, so the comparison below also shows that only standard
  // output is returned.
  const fs::path node = fake_node(dir, "echo \"$@\" >&2\necho v22.11.0\n");
  Result<std::string> out = probe_node(node, std::chrono::seconds(10));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value(), "v22.11.0\n");
  EXPECT_FALSE(probe_node(dir / "missing", std::chrono::seconds(10)));
}

TEST(NodeProbe, ANodeThatHangsIsEndedWithWhatItStarted) {
  TempDir dir;
  const fs::path pid_file = dir / "child.pid";
  // The script starts a child, notes its process number, prints a version and then hangs. A
  // version already printed does not save the probe: it still counts as timed out.
  const fs::path node =
      fake_node(dir, "sleep 600 &\necho $! > '" + pid_file.string() + "'\necho v22\nsleep 600\n");
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> out = probe_node(node, std::chrono::milliseconds(500));
  // Far below the 600 s of the sleeps, with room for a slow machine above the limit of 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "timed out");
  const pid_t child = std::stoi(read_text(pid_file));
  // Sent SIGKILL before the probe returned; the kernel may take a moment to finish it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Asks every 5 ms for at most a second, so the usual case ends quickly.
  while (!process_gone(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(process_gone(child));
}

}  // namespace
}  // namespace amb
