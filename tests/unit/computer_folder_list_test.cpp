#include "computer/folder_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <chrono>
#include <thread>

#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;
using Folders = std::vector<std::string>;

TEST(FolderListFile, WrittenByteForByte) {
  struct Row {
    Folders folders;
    std::string text;
  } rows[] = {
      {{}, "{\n  \"folders\": []\n}"},
      {{"/home/ana/p"}, "{\n  \"folders\": [\n    \"/home/ana/p\"\n  ]\n}"},
      {{"/a", "/b c/ü"}, "{\n  \"folders\": [\n    \"/a\",\n    \"/b c/ü\"\n  ]\n}"},
      // Escaped as JSON requires: quotes, backslashes, control characters.
      {{"/x\"y\\z\t"}, "{\n  \"folders\": [\n    \"/x\\\"y\\\\z\\t\"\n  ]\n}"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(folder_list_text(row.folders), row.text);
    EXPECT_EQ(parse_folder_list(row.text), row.folders) << row.text;
  }
}

TEST(FolderListFile, AnythingOffReadsAsNothing) {
  struct Row {
    std::string content;
    std::optional<Folders> expected;
  } rows[] = {
      {R"({"folders":["/a","/b"],"other":{"folders":1,"x":[{"y":2}]},"z":3})", Folders{"/a", "/b"}},
      {R"({"folders":[]})", Folders{}},
      {R"( {"folders":["/a"]} )", Folders{"/a"}},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"folders":["/a"])", std::nullopt},                    // cut short
      {R"({"other":["/a"]})", std::nullopt},                     // no folders
      {R"({"folders":["/a"],"folders":["/b"]})", std::nullopt},  // given twice
      {R"({"folders":["/a"],"folders":[]})", std::nullopt},
      {R"({"folders":["/a",3]})", std::nullopt},  // an entry that is not a text
      {R"({"folders":["/a",null]})", std::nullopt},
      {R"({"folders":[["/a"]]})", std::nullopt},
      {R"({"folders":[{"p":"/a"}]})", std::nullopt},
      {R"({"folders":"/a"})", std::nullopt},
      {R"({"folders":{"a":"/a"}})", std::nullopt},
      {R"(["/a"])", std::nullopt},
      {R"("folders")", std::nullopt},
      {"{\"folders\":[\"/a\xff\"]}", std::nullopt},  // not UTF-8
      {"{\"folders\":[\"/a\"]}\xff", std::nullopt},
      {R"({"folders":["/a"]}{"folders":["/b"]})", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse_folder_list(row.content), row.expected) << row.content;
}

TEST(FolderListRules, NewestFirstNoDuplicatesAtMostThirty) {
  Folders thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("/p/" + std::to_string(i));
  const Folders added = with_folder_first(thirty, "/new");
  ASSERT_EQ(added.size(), 30u);
  EXPECT_EQ(added.front(), "/new");
  EXPECT_EQ(added.back(), "/p/28");  // the oldest went

  const Folders moved = with_folder_first(thirty, "/p/17");
  ASSERT_EQ(moved.size(), 30u);
  EXPECT_EQ(moved.front(), "/p/17");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), "/p/17"), 1);
  EXPECT_EQ(moved.back(), "/p/29");

  EXPECT_EQ(with_folder_first({"/a", "/b", "/a"}, "/a"), (Folders{"/a", "/b"}));
}

TEST(DisplayPath, WholeDrivesAreRefusedInTheUsersLanguage) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string real = fs::canonical(dir / "real").string();
  struct Row {
    fs::path path;
    std::optional<std::string> expected;  // nullopt: the whole-drive message
  } rows[] = {
      {dir / "link", real},                        // links followed
      {dir / "real" / "." / ".." / "real", real},  // dot parts resolved
      {"/no/such/place", "/no/such/place"},        // taken as given
      {"/usr", "/usr"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"relative", std::nullopt},  // one component only
  };
  for (const Row& row : rows) {
    Result<std::string> english = display_path(row.path, UiLanguage::english);
    if (row.expected) {
      ASSERT_TRUE(english) << row.path << ": " << english.error();
      EXPECT_EQ(english.value(), *row.expected);
    } else {
      ASSERT_FALSE(english) << row.path;
      EXPECT_EQ(english.error(), "A whole drive is too much. Please pick a project folder.");
      EXPECT_EQ(display_path(row.path, UiLanguage::german).error(),
                "Ein ganzes Laufwerk ist zu viel. Bitte einen Projektordner wählen.");
    }
  }
}

TEST(DisplayPath, APathThatIsNoUtf8TextIsRefusedInTheUsersLanguage) {
  TempDir dir;
  fs::create_directories(dir / "real" / "in\xc3");
  fs::create_directory_symlink(dir / "real", dir / "link\xff");
  // The link's own name does not matter: the folder it leads to is what is kept.
  EXPECT_EQ(display_path(dir / "link\xff", UiLanguage::english).value(),
            fs::canonical(dir / "real").string());
  for (const fs::path& path : {fs::path("/no/such/\xff\xfe"), dir / "link\xff" / "in\xc3"}) {
    EXPECT_EQ(display_path(path, UiLanguage::english).error(),
              "This folder's path holds a name that is not valid UTF-8 text. Please rename it or "
              "pick another folder.")
        << path;
    EXPECT_EQ(display_path(path, UiLanguage::german).error(),
              "Der Pfad dieses Ordners enthält einen Namen, der kein gültiger UTF-8-Text ist. "
              "Bitte umbenennen oder einen anderen Ordner wählen.");
  }
}

struct ListFixture {
  TempDir dir;
  fs::path file = dir / "data" / "com.ambrisa.desktop" / "computer-folders.json";
  FolderList list{file};
  fs::path folder(const std::string& name) {
    fs::create_directories(dir / name);
    return dir / name;
  }
};

TEST(FolderList, AddsCreatingTheFolderAndMovesAgainToTheFront) {
  ListFixture f;
  EXPECT_EQ(f.list.read(), Folders{});
  const std::string a = f.list.add(f.folder("a"), UiLanguage::english).value();
  const std::string b = f.list.add(f.folder("b"), UiLanguage::english).value();
  EXPECT_EQ(f.list.read(), (Folders{b, a}));
  EXPECT_EQ(f.list.add(f.folder("a"), UiLanguage::english).value(), a);
  EXPECT_EQ(read_text(f.file), folder_list_text({a, b}));
  EXPECT_TRUE(f.list.contains(a));
  EXPECT_FALSE(f.list.contains(a + "/"));  // exact text

  // A whole drive leaves the file as it was.
  EXPECT_FALSE(f.list.add("/", UiLanguage::english));
  EXPECT_EQ(read_text(f.file), folder_list_text({a, b}));

  // Removing writes the list back also when nothing was removed.
  fs::remove(f.file);
  f.list.remove("/not/listed");
  EXPECT_EQ(read_text(f.file), folder_list_text({}));
}

TEST(FolderList, ADamagedFileReadsEmptyAndIsKeptBesideTheNewOne) {
  const std::string damaged[] = {
      "{\"folders\": [\"/a\",]}",
      "{\"folders\":[\"/a\"],\"folders\":[\"/b\"]}",
      "{\"folders\":[\"/a\xc3\"]}",
  };
  for (const std::string& content : damaged) {
    ListFixture f;
    fs::create_directories(f.file.parent_path());
    write_text(f.file, content);
    EXPECT_EQ(f.list.read(), Folders{});
    EXPECT_EQ(read_text(f.file), content) << "reading alone changes nothing";

    const std::string a = f.list.add(f.folder("a"), UiLanguage::english).value();
    EXPECT_EQ(read_text(f.file), folder_list_text({a}));
    EXPECT_EQ(read_text(f.file.string() + ".bad"), content);

    // A sound file is simply replaced: the kept copy stays the damaged one.
    f.list.add(f.folder("b"), UiLanguage::english);
    EXPECT_EQ(read_text(f.file.string() + ".bad"), content);
  }
}

TEST(FolderList, AnUnreadableFileIsKeptToo) {
  ListFixture f;
  // A folder where the file should be: there, but nothing can be read from it (also as root).
  fs::create_directories(f.file / "inside");
  EXPECT_EQ(f.list.read(), Folders{});
  const std::string a = f.list.add(f.folder("a"), UiLanguage::english).value();
  EXPECT_EQ(f.list.read(), Folders{a});
  EXPECT_TRUE(fs::is_directory(f.file.string() + ".bad/inside"));
}

// The file is read with a descriptor that agents started meanwhile do not inherit. The file is a
// named pipe here, so the read waits, open, until the test has looked at it.
TEST(FolderList, TheFileIsReadCloseOnExec) {
  ListFixture f;
  fs::create_directories(f.file.parent_path());
  ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
  Folders read;
  std::thread reader([&] { read = f.list.read(); });
  const int writer = ::open(f.file.c_str(), O_WRONLY | O_CLOEXEC);  // once the reader opened it
  std::optional<unsigned long> reader_flags;
  // The writer's open returns as the reader's open completes, which may be a moment before the
  // reader's descriptor shows in the table: look again for a while.
  for (int attempt = 0; attempt < 100 && writer >= 0 && !reader_flags; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const int fd = std::stoi(entry.path().filename().string());
      if (fd == writer || fs::read_symlink(entry.path(), ec) != f.file) continue;
      std::istringstream info(read_text("/proc/self/fdinfo/" + std::to_string(fd)));
      for (std::string line; std::getline(info, line);)
        if (line.starts_with("flags:")) reader_flags = std::stoul(line.substr(6), nullptr, 8);
    }
  }
  const std::string content = R"({"folders":["/a"]})";
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, content.data(), content.size()), ssize_t(content.size()));
    ::close(writer);
  }
  reader.join();
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(reader_flags) << "the reader's descriptor was not found";
  EXPECT_TRUE(*reader_flags & O_CLOEXEC) << std::oct << *reader_flags;
  EXPECT_EQ(read, Folders{"/a"});
}

TEST(FolderList, QuickAdditionsFromSeveralThreadsLoseNone) {
  ListFixture f;
  std::vector<fs::path> folders;
  for (int i = 0; i < 16; ++i) folders.push_back(f.folder("p" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (const fs::path& folder : folders)
    threads.emplace_back([&f, folder] { f.list.add(folder, UiLanguage::english); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(f.list.read().size(), folders.size());
}

}  // namespace
}  // namespace amb
