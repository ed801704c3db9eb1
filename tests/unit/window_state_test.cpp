#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/window_state.h"
#include "platform/files.h"

namespace amb {
namespace {

TEST(WindowState, RoundTripsTheSixPropertiesAndNeverKeepsQuickOrCapture) {
  SavedWindows windows;
  windows["main"] = {-1920, 40, 1200, 820, true, false, true, false};
  windows["computer"] = {10, 20, 900, 700, false, true, false, true};
  windows["quick"] = {1, 2, 680, 156, false, true, false, false};
  const SavedWindows back = parse_window_states(serialize_window_states(windows));
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("main"), windows["main"]);
  EXPECT_EQ(back.at("computer"), windows["computer"]);
  EXPECT_FALSE(back.contains("quick"));
}

TEST(WindowState, CorruptOrHostileFilesAreIgnoredEntryByEntry) {
  const std::string good =
      R"("main":{"x":1,"y":2,"width":300,"height":400,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  struct Row {
    std::string text;
    size_t entries;
  } rows[] = {
      {"", 0},
      {"{", 0},
      {"\x00\xff garbage", 0},
      {"[1,2]", 0},
      {"{" + good + "}", 1},
      {"{" + good + ",\"computer\":{\"x\":\"1\"}}", 1},
      {R"({"main":{"x":1,"y":2,"width":0,"height":400,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", 0},
      {R"({"main":{"x":1,"y":2,"width":99999999999,"height":400,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", 0},
      {"{" + good.substr(0, good.size() / 2), 0},  // torn write
  };
  for (const Row& row : rows) EXPECT_EQ(parse_window_states(row.text).size(), row.entries) << row.text;
}

TEST(AtomicWrite, ReplacesWholeFilesAndLeavesNoTemporaryBehind) {
  auto dir = std::filesystem::temp_directory_path() / ("amb-atomic-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto file = dir / "nested" / ".window-state.json";
  EXPECT_FALSE(write_file_atomically(file, "first"));
  EXPECT_FALSE(write_file_atomically(file, "second, longer"));
  EXPECT_EQ(read_file(file), "second, longer");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // A folder that cannot be written: an error text, and the old file stays as it was.
  if (geteuid() != 0) {
    chmod(file.parent_path().c_str(), 0500);
    auto error = write_file_atomically(file, "third");
    EXPECT_TRUE(error);
    EXPECT_EQ(read_file(file), "second, longer");
    chmod(file.parent_path().c_str(), 0700);
  }
  auto blocked = dir / "plain-file";
  ASSERT_FALSE(write_file_atomically(blocked, "x"));
  EXPECT_TRUE(write_file_atomically(blocked / "child.json", "y"));  // parent is a file
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace amb
