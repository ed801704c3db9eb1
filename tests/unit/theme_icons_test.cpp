/*
 * Installs the embedded icons into a temporary data folder and checks the files that result. Each
 * test calls install_theme_icons on a fresh TempDir and finds the files through theme_icon_path.
 * The cases cover a first install, a repeated one that rewrites only what differs, and one where a
 * single size fails.
 */
#include "platform/freedesktop/theme_icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/embedded_icons.h"
#include "platform/files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with its contents at the end. mkdtemp replaces the X's in
// place, so it needs a writable string and not a literal.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ambrisa-icons-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string bytes_of(const EmbeddedIcon& icon) {
  return {reinterpret_cast<const char*>(icon.png), icon.png_size};
}

TEST(ThemeIcons, EverySizeLandsInTheHicolorThemeByteForByte) {
  TempDir home;
  ASSERT_EQ(install_theme_icons(home.path), std::nullopt);

  std::vector<int> sizes;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    sizes.push_back(icon.size);
    const fs::path path = theme_icon_path(home.path, icon.size);
    EXPECT_EQ(read_file(path), bytes_of(icon)) << path;
    // Exactly 0644: a file left readable by its owner alone would fail.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
  }
  // Ascending, so front() is the 32 pixel icon and back() the 256 pixel one in the tests below.
  EXPECT_EQ(sizes, (std::vector<int>{32, 64, 128, 256}));
  EXPECT_EQ(theme_icon_path(home.path, 256),
            home.path / "icons/hicolor/256x256/apps/com.ambrisa.desktop.png");
}

TEST(ThemeIcons, AnIconChangedSinceIsWrittenAgainAndTheOthersLeftAlone) {
  TempDir home;
  ASSERT_EQ(install_theme_icons(home.path), std::nullopt);
  const EmbeddedIcon& small = embedded_icons().front();
  const fs::path large = theme_icon_path(home.path, embedded_icons().back().size);
  std::ofstream(theme_icon_path(home.path, small.size), std::ios::trunc) << "an older picture";
  // An atomic write renames a new file over the old one, so the file's inode tells.
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
  };
  const ino_t before = inode(large);

  ASSERT_EQ(install_theme_icons(home.path), std::nullopt);
  EXPECT_EQ(read_file(theme_icon_path(home.path, small.size)), bytes_of(small));
  EXPECT_EQ(inode(large), before);
}

TEST(ThemeIcons, AFolderThatCannotBeMadeIsReportedAndTheOtherSizesStillWritten) {
  TempDir home;
  const EmbeddedIcon& small = embedded_icons().front();
  // A file where the folder of one size should be.
  fs::create_directories(theme_icon_path(home.path, small.size).parent_path().parent_path());
  std::ofstream(theme_icon_path(home.path, small.size).parent_path()) << "in the way";

  const auto error = install_theme_icons(home.path);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_file(theme_icon_path(home.path, embedded_icons().back().size)),
            bytes_of(embedded_icons().back()));
}

}  // namespace
}  // namespace amb
