// The Win32 implementation of the platform layer, run under Wine against the small program
// child.cpp (its path comes in AMBRISA_TEST_CHILD).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "computer/line_reader.h"
#include "computer/node_locator.h"
#include "core/ui_language.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/user_language.h"
#include "platform/win32/long_path.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

// Paths as UTF-8 text, what the platform's interfaces take, and back.
std::string text(const fs::path& path) {
  const std::u8string bytes = path.u8string();
  return std::string(bytes.begin(), bytes.end());
}
fs::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

fs::path child_program() { return path_of(AMBRISA_TEST_CHILD); }

SpawnSpec child_spec(std::vector<std::string> args) {
  SpawnSpec spec;
  spec.program = text(child_program());
  spec.args = std::move(args);
  spec.input = Stdio::pipe;
  spec.output = Stdio::pipe;
  return spec;
}

// A fresh folder in Wine's drive, removed afterwards.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path_(fs::temp_directory_path() / path_of("ambrisa-" + name + "-" +
                                                      std::to_string(::GetCurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The lines a child writes until its output ends.
std::vector<std::string> lines_of(ChildProcess& child) {
  std::vector<std::string> lines;
  LineFramer framer([&](std::string_view line) {
    lines.emplace_back(line);
    return LineFramer::Verdict::more;
  });
  read_lines(child.output().get(), framer);
  return lines;
}

// Reads lines until `count` have come, leaving the pipe open.
std::vector<std::string> first_lines(ChildProcess& child, std::size_t count) {
  std::vector<std::string> lines;
  std::string pending;
  char buffer[256];
  while (lines.size() < count) {
    const long n = read_or_cancel(child.output().get(), buffer, sizeof buffer, kNoHandle);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  return lines;
}

TEST(Win32Processes, PipesCarryAMebibyteLineBothWaysAndTheExitCodeComesBack) {
  auto started = ChildProcess::spawn(child_spec({"echo", "3"}));
  ASSERT_TRUE(started) << started.error();
  ChildProcess& child = started.value();
  const std::string line(std::size_t{1} << 20, 'x');
  // The child echoes while it reads: the write goes on beside the read, or both pipes fill.
  std::thread writer([&] {
    EXPECT_EQ(write_all(child.input().get(), line + "\n"), std::nullopt);
    child.input().reset();
  });
  const std::vector<std::string> lines = lines_of(child);
  writer.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(child.wait().code, 3);
}

TEST(Win32Processes, StoppingEndsTheWholeTree) {
  auto started = ChildProcess::spawn(child_spec({"tree", "3"}));
  ASSERT_TRUE(started) << started.error();
  ChildProcess& child = started.value();
  const std::vector<std::string> pids = first_lines(child, 3);
  ASSERT_EQ(pids.size(), 3u);
  std::vector<HANDLE> processes;
  for (const std::string& pid : pids) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    ASSERT_NE(process, nullptr) << pid;
    processes.push_back(process);
  }
  EXPECT_FALSE(child.try_wait());
  child.terminate_tree();
  // Bounded by the test's own time limit: a process the job missed never ends.
  for (HANDLE process : processes) {
    EXPECT_EQ(::WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    ::CloseHandle(process);
  }
  EXPECT_EQ(child.wait().code, 1);
}

TEST(Win32Processes, EachOfTwoChildrenSeesTheEndOfItsOwnInput) {
  // Were the second child to inherit the first one's input pipe, closing ours would not end it.
  auto first = ChildProcess::spawn(child_spec({"count"}));
  ASSERT_TRUE(first) << first.error();
  auto second = ChildProcess::spawn(child_spec({"count"}));
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(write_all(first.value().input().get(), "abc"), std::nullopt);
  ASSERT_EQ(write_all(second.value().input().get(), "hello"), std::nullopt);
  first.value().input().reset();
  EXPECT_EQ(lines_of(first.value()), std::vector<std::string>{"3"});
  EXPECT_EQ(first.value().wait().code, 0);
  EXPECT_FALSE(second.value().try_wait());  // still waiting for the rest of its input
  second.value().input().reset();
  EXPECT_EQ(lines_of(second.value()), std::vector<std::string>{"5"});
  EXPECT_EQ(second.value().wait().code, 0);
}

TEST(Win32Processes, ChildrenStartedAtTheSameTimeHoldOnlyTheirOwnPipes) {
  // Two threads start children at once. A child that inherited another one's output end would
  // keep that output open while it waits for its own input, and the read below would never end
  // (the test's time limit fails it).
  constexpr int kPerThread = 8;
  std::vector<ChildProcess> children[2];
  std::thread starters[2];
  for (int t = 0; t < 2; ++t)
    starters[t] = std::thread([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto started = ChildProcess::spawn(child_spec({"count"}));
        ASSERT_TRUE(started) << started.error();
        children[t].push_back(std::move(started.value()));
      }
    });
  for (std::thread& starter : starters) starter.join();
  for (int i = 0; i < kPerThread; ++i)
    for (auto& list : children) {
      ChildProcess& child = list[static_cast<std::size_t>(i)];
      ASSERT_EQ(write_all(child.input().get(), "ab"), std::nullopt);
      child.input().reset();
      EXPECT_EQ(lines_of(child), std::vector<std::string>{"2"});
      EXPECT_EQ(child.wait().code, 0);
    }
}

TEST(Win32Processes, ProgramArgumentsAndFolderMayHoldSpacesQuotesAndNonAscii) {
  Folder folder("Prüfung mit Leerzeichen ✓");
  const fs::path copy = folder.path() / path_of("kleines Programm ä.exe");
  fs::copy_file(child_program(), copy);
  SpawnSpec spec = child_spec({"args", "zwei Wörter", "say \"hi\"\\", "", "tail\\\\"});
  spec.program = text(copy);
  spec.working_dir = text(folder.path());
  spec.input = Stdio::null;
  auto started = ChildProcess::spawn(spec);
  ASSERT_TRUE(started) << started.error();
  const std::vector<std::string> lines = lines_of(started.value());
  const std::vector<std::string> expected = {"zwei Wörter", "say \"hi\"\\", "", "tail\\\\",
                                             text(folder.path())};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(started.value().wait().code, 0);
}

TEST(Win32Processes, AMissingProgramFailsWithTheSystemsText) {
  SpawnSpec spec = child_spec({});
  spec.program = text(fs::temp_directory_path() / "no such program.exe");
  auto started = ChildProcess::spawn(spec);
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

TEST(Win32Paths, TheLongPathPrefixGoesAndAShareKeepsItsTwoBackslashes) {
  const struct {
    const char* given;
    const char* expected;
  } rows[] = {
      {"\\\\?\\C:\\Users\\me\\project", "C:\\Users\\me\\project"},
      {"\\\\?\\UNC\\server\\share\\folder", "\\\\server\\share\\folder"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\\\?\\UNCfolder\\x", "UNCfolder\\x"},
      {"C:\\plain", "C:\\plain"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(win32::without_long_path_prefix(row.given), row.expected);
}

TEST(Win32Paths, CanonicalPathResolvesDotsToTheFolderAsTheSystemNamesIt) {
  Folder folder("Ordner ü");
  fs::create_directories(folder.path() / "inner");
  auto canonical = canonical_path(folder.path() / "inner" / ".." / "inner");
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_EQ(canonical.value(), fs::path(folder.path() / "inner").lexically_normal());
  EXPECT_FALSE(text(canonical.value()).starts_with("\\\\?\\"));
  EXPECT_FALSE(canonical_path(folder.path() / "missing"));
}

TEST(Win32Files, ReplacementSwapsAnExistingFile) {
  Folder folder("replace");
  const fs::path target = folder.path() / "settings.json";
  ASSERT_EQ(write_file_atomically(target, "old"), std::nullopt);
  ASSERT_EQ(write_file_atomically(target, "new"), std::nullopt);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  ASSERT_EQ(write_file_atomically(folder.path() / "other", "other"), std::nullopt);
  EXPECT_EQ(replace_file(folder.path() / "other", target), std::nullopt);
  EXPECT_EQ(read_file(target), "other");
  EXPECT_NE(replace_file(folder.path() / "gone", target), std::nullopt);
}

// The folders of `env` as the agent's environment would give them.
EnvLookup lookup(std::vector<std::pair<std::string, std::string>> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : values)
      if (key == name) return value;
    return std::nullopt;
  };
}

TEST(Win32NodeSearch, TheListFollowsPathThenTheUsualInstallFolders) {
  EXPECT_EQ(windows_node_search_list(lookup({{"PATH", ";C:\\a;;C:\\b;"},
                                             {"ProgramFiles", "C:\\Program Files"},
                                             {"ProgramW6432", "C:\\Program Files"},
                                             {"NVM_SYMLINK", ""},
                                             {"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"}})),
            (std::vector<std::string>{"C:\\a", "C:\\b", "C:\\Program Files\\nodejs",
                                      "C:\\Program Files\\nodejs",
                                      "C:\\Users\\me\\AppData\\Local\\Programs\\nodejs"}));
  EXPECT_EQ(windows_node_search_list(lookup({})), std::vector<std::string>{});
  EXPECT_EQ(search_path_text({"C:\\a", "D:\\b"}), "C:\\a;D:\\b");
}

TEST(Win32NodeSearch, AFolderNamedNodeExeIsPassedOverAndLocalAppDataAloneIsFound) {
  Folder root("node search");
  const fs::path decoy = root.path() / "decoy", local = root.path() / "local";
  fs::create_directories(decoy / "node.exe");
  fs::create_directories(local / "Programs" / "nodejs");
  ASSERT_EQ(write_file_atomically(local / "Programs" / "nodejs" / "node.exe", "MZ"), std::nullopt);
  const std::vector<std::string> folders = windows_node_search_list(
      lookup({{"PATH", text(decoy) + ";;"}, {"LOCALAPPDATA", text(local)}}));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(find_node(folders), path_of(folders[1]) / "node.exe");
  EXPECT_EQ(search_path_text(folders).find(";;"), std::string::npos);
  EXPECT_EQ(find_node({text(decoy)}), std::nullopt);
}

TEST(Win32Environment, AValueThatIsNoValidTextCountsAsUnset) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"AMBRISA_TEST_VALUE", L"C:\\Pr\u00fcfung"));
  EXPECT_EQ(environment_variable("AMBRISA_TEST_VALUE"), "C:\\Prüfung");
  const wchar_t lone_surrogate[] = {L'C', 0xD800, L'x', 0};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"AMBRISA_TEST_VALUE", lone_surrogate));
  EXPECT_EQ(environment_variable("AMBRISA_TEST_VALUE"), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"AMBRISA_TEST_VALUE", L""));
  EXPECT_EQ(environment_variable("AMBRISA_TEST_VALUE"), "");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"AMBRISA_TEST_VALUE", nullptr));
  EXPECT_EQ(environment_variable("AMBRISA_TEST_VALUE"), std::nullopt);
}

// Run once per language the test command sets up for Wine: AMBRISA_EXPECT_LANGUAGE names the
// language the user's first preferred UI language must lead to.
TEST(Win32UiLanguage, TheFirstPreferredLanguageChoosesTheProgramsTexts) {
  const char* expected = std::getenv("AMBRISA_EXPECT_LANGUAGE");
  if (!expected) GTEST_SKIP() << "AMBRISA_EXPECT_LANGUAGE is not set";
  const std::string first = first_preferred_ui_language();
  const UiLanguage wanted =
      std::string(expected) == "german" ? UiLanguage::german : UiLanguage::english;
  EXPECT_EQ(ui_language(first), wanted) << "Wine's first preferred language: " << first;
}

}  // namespace
}  // namespace amb
