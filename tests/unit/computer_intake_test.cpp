// The file intake of the Computer window: the registry of handed-over paths, their items, and the
// read rules with their size limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "app/bridge.h"
#include "computer/computer_host.h"
#include "computer/drop_hooks.h"
#include "computer/drop_registry.h"
#include "computer/file_intake.h"
#include "platform/headless/headless_shell.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::TempDir;
using test::write_text;

// Makes f0.txt, f1.txt and so on, one byte each, and returns them in number order, so paths[i] is
// f<i>.txt. The tests on the cut at 40 lean on that order.
std::vector<fs::path> numbered_files(const TempDir& dir, int count) {
  std::vector<fs::path> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i) + ".txt"));
    write_text(paths.back(), "x");
  }
  return paths;
}

// With 50 files the cut falls between index 39 and 40: f39.txt is the last one found, f40.txt the
// first one refused. What replace() returns must be the same set that find() answers for.
TEST(DropRegistry, KeepsTheFirstFortyOfOneBatchAndOnlyTheLastBatch) {
  TempDir dir;
  const std::vector<fs::path> first = numbered_files(dir, 50);
  DropRegistry registry;
  const std::vector<fs::path> kept = registry.replace(first);
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept, std::vector<fs::path>(first.begin(), first.begin() + 40)) << "in batch order";
  // One item per kept path holds here because these files exist; a path with nothing behind it
  // gives no item.
  EXPECT_EQ(describe_batch(kept).size(), 40u);
  EXPECT_TRUE(registry.find((dir / "f39.txt").string()));
  EXPECT_FALSE(registry.find((dir / "f40.txt").string())) << "past the first 40";

  // f45.txt was cut from the first batch, so finding it now proves that it came in with the second
  // one.
  registry.replace({dir / "f45.txt"});
  EXPECT_EQ(registry.find((dir / "f45.txt").string()), dir / "f45.txt");
  EXPECT_FALSE(registry.find((dir / "f0.txt").string())) << "an earlier batch is gone";
  EXPECT_FALSE(registry.find("/etc/passwd")) << "a path never handed over";
}

TEST(DropRegistry, LooksUpByTheExactDisplayForm) {
  DropRegistry registry;
  registry.replace({"/tmp/a/../b.txt", "/tmp/c\xff.txt", "\\\\?\\C:\\x.txt"});
  struct Row {
    std::string asked;
    bool found;
  } rows[] = {
      {"/tmp/a/../b.txt", true},        {"/tmp/b.txt", false},  // not resolved
      {"/tmp/c\xEF\xBF\xBD.txt", true}, {"/tmp/c\xff.txt", false},  {"C:\\x.txt", true},
      {"\\\\?\\C:\\x.txt", false},      {"/TMP/A/../B.TXT", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(registry.find(row.asked).has_value(), row.found) << row.asked;
}

// Size and folder flag come from the target of a link, the picture flag from the path's own name:
// "link" leads to a JPEG of 1234 bytes yet is no image. The dangling link and the missing file
// give no item, so six paths make four items.
TEST(DropItems, DescribePathsFollowingLinks) {
  TempDir dir;
  write_text(dir / "PHOTO.JPG", std::string(1234, 'j'));
  write_text(dir / "notes.md", "hello");
  fs::create_directory(dir / "proj.png");
  fs::create_symlink(dir / "PHOTO.JPG", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  using nlohmann::ordered_json;
  // Keys keep the order in which they are inserted, so the order of these assignments is part of
  // what the dump() comparison checks.
  const auto item = [](const fs::path& p, std::string name, bool d, int size, bool image) {
    ordered_json j;
    j["path"] = p.string();
    j["name"] = std::move(name);
    j["dir"] = d;
    j["size"] = size;
    j["image"] = image;
    return j;
  };
  const ordered_json items = describe_batch({dir / "PHOTO.JPG", dir / "notes.md", dir / "proj.png",
                                             dir / "link", dir / "dangling", dir / "missing"});
  // The braces make a JSON array, not an object: the elements are objects, not pairs of a key and
  // a value.
  const ordered_json expected = {
      item(dir / "PHOTO.JPG", "PHOTO.JPG", false, 1234, true),
      item(dir / "notes.md", "notes.md", false, 5, false),
      item(dir / "proj.png", "proj.png", true, 0, false),  // a folder is never a picture
      item(dir / "link", "link", false, 1234, false),      // no picture extension of its own
  };
  EXPECT_EQ(items, expected);
  EXPECT_EQ(items[0].dump(), expected[0].dump()) << "keys in the page's order";
  EXPECT_EQ(describe_dropped("/").value()["name"], "/") << "no last component: the display form";
}

// The last extension decides, in either case of letters. By the rules of std::filesystem ".png" is
// a name without an extension and "a.jpg/" ends in an empty name, so neither is a picture.
TEST(DropItems, PictureExtensions) {
  struct Row {
    const char* path;
    std::optional<std::string_view> type;
  } rows[] = {
      {"a.png", "image/png"},   {"a.PNG", "image/png"},   {"a.jpg", "image/jpeg"},
      {"a.JpEg", "image/jpeg"}, {"a.gif", "image/gif"},   {"a.webp", "image/webp"},
      {"a.svg", std::nullopt},  {"png", std::nullopt},    {"a.png.txt", std::nullopt},
      {".png", std::nullopt},   {"a.jpg/", std::nullopt}, {"a", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(picture_media_type(row.path), row.type) << row.path;
}

// One byte left over gives two "=", two bytes give one. The last row tells the standard alphabet
// from the URL-safe one: fb ff bf splits into the values 62, 63, 62, 63, which are "+/+/" here and
// would be "-_-_" there.
TEST(FileIntake, Base64IsStandardAndPadded) {
  struct Row {
    std::string bytes, text;
  } rows[] = {{"", ""},
              {"f", "Zg=="},
              {"fo", "Zm8="},
              {"foo", "Zm9v"},
              {std::string("\xfb\xff\xbf", 3), "+/+/"}};
  for (const Row& row : rows) EXPECT_EQ(base64(row.bytes), row.text);
}

// A file of just the limit is still read, and one byte more is skipped. Pictures and texts have
// separate limits, and the extension picks which one counts, also when it is written "PNG".
TEST(FileIntake, SizeLimitsHoldExactlyAtTheirBoundaries) {
  TempDir dir;
  struct Row {
    std::string name;
    std::uintmax_t size;
    std::string kind;
  } rows[] = {
      {"at.png", kPictureReadLimit, "image"}, {"over.PNG", kPictureReadLimit + 1, "skip"},
      {"at.txt", kTextReadLimit, "text"},     {"over.txt", kTextReadLimit + 1, "skip"},
      {"mid.txt", 600 * 1000, "skip"},
  };
  for (const Row& row : rows) {
    write_text(dir / row.name, std::string(row.size, 'a'));
    Result<IntakeRead> read = read_for_intake(dir / row.name);
    // A file that is too big is a successful read of kind "skip" with the reason as its data, so
    // this must hold for those rows too.
    ASSERT_TRUE(read) << row.name << ": " << read.error();
    EXPECT_EQ(read.value().kind, row.kind) << row.name;
    if (row.kind == "skip") {
      EXPECT_EQ(read.value().data, "big") << row.name;
    }
    if (row.kind == "text") {
      EXPECT_EQ(read.value().data.size(), row.size);
    }
    if (row.kind == "image") {
      const std::string prefix = "data:image/png;base64,";
      EXPECT_EQ(read.value().data.substr(0, prefix.size()), prefix);
      // Each started group of three bytes becomes four characters, by whole-number division: 4
      // bytes would give (4 + 2) / 3 * 4 = 8.
      EXPECT_EQ(read.value().data.size(), prefix.size() + (row.size + 2) / 3 * 4);
    }
  }
}

// Text is refused for a zero byte or for broken UTF-8: a Latin-1 byte, a sequence cut after its
// first byte (c3), or an encoded surrogate (ed a0 80 is U+D800). Pictures go by extension alone,
// so "GIF89a" passes as a GIF and an empty file gives the bare prefix.
TEST(FileIntake, TextMustBeValidUtf8WithoutZeroBytes) {
  TempDir dir;
  // Contents with zero bytes are built with an explicit length, or they would end at the first
  // zero. The Latin-1 literal is in two pieces because the "e" would otherwise be taken as a
  // further digit of \xdf.
  struct Row {
    std::string name, content, kind, data;
  } rows[] = {
      {"plain.txt", "Grüße\n", "text", "Grüße\n"},
      {"empty.txt", "", "text", ""},
      {"utf16.txt", std::string("\xff\xfeh\0i\0", 6), "skip", "binary"},
      {"nul.txt", std::string("ok\0ok", 5), "skip", "binary"},
      {"latin1.txt",
       "Gr\xfc\xdf"
       "e",
       "skip", "binary"},
      {"cut.txt", "ab\xc3", "skip", "binary"},
      {"surrogate.txt", "\xed\xa0\x80", "skip", "binary"},
      {"tiny.gif", "GIF89a", "image", "data:image/gif;base64,R0lGODlh"},
      {"empty.webp", "", "image", "data:image/webp;base64,"},
  };
  for (const Row& row : rows) {
    write_text(dir / row.name, row.content);
    Result<IntakeRead> read = read_for_intake(dir / row.name);
    ASSERT_TRUE(read) << row.name << ": " << read.error();
    EXPECT_EQ(read.value().kind, row.kind) << row.name;
    EXPECT_EQ(read.value().data, row.data) << row.name;
  }
}

// The kind of file is judged after following links: a link to a file reads as that file, a link to
// a folder is "not a file", and a link to nothing fails with the system's text, just like a
// missing path. A device such as /dev/null is refused as well.
TEST(FileIntake, FollowsLinksAndRefusesWhatIsNotAFile) {
  TempDir dir;
  write_text(dir / "real.txt", "through the link");
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  fs::create_symlink(dir.path(), dir / "dirlink");
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");

  Result<IntakeRead> linked = read_for_intake(dir / "link.txt");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked.value().data, "through the link");

  struct Row {
    fs::path path;
    std::string error;
  } rows[] = {
      {dir.path(), "not a file"},
      {dir / "dirlink", "not a file"},
      {dir / "dangling.txt", "No such file or directory"},
      {dir / "missing.txt", "No such file or directory"},
      {"/dev/null", "not a file"},
  };
  for (const Row& row : rows) {
    Result<IntakeRead> read = read_for_intake(row.path);
    ASSERT_FALSE(read) << row.path;
    EXPECT_EQ(read.error(), row.error) << row.path;
  }
}

// Makes /proc/self/smaps well over the text limit while it lives: one mapping of many pages,
// every other page unreadable, is as many entries as pages.
class ManyMappings {
 public:
  // Neighbouring pages with different access cannot share one kernel mapping, so taking the read
  // right from every second page splits the block into single-page entries.
  explicit ManyMappings(std::size_t pages) : size_(pages * ::getpagesize()) {
    base_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The condition also covers a failed mmap: the loop is then skipped, and the destructor has
    // nothing to unmap.
    for (std::size_t page = 0; base_ != MAP_FAILED && page < pages; page += 2)
      ::mprotect(static_cast<char*>(base_) + page * ::getpagesize(), ::getpagesize(), PROT_NONE);
  }
  ~ManyMappings() {
    if (base_ != MAP_FAILED) ::munmap(base_, size_);
  }

 private:
  std::size_t size_;
  void* base_;
};

// Files under /proc report a size of 0 whatever they hold, so a check of the size beforehand would
// let smaps through. The reader must count what it really gets, and must not take 0 for empty
// either: status has to come back with its text.
TEST(FileIntake, ReadsNoMoreThanTheLimitWhateverTheSizeSays) {
  // Has to stay alive until the reads are over. With 2000 entries, about 263 bytes apiece are
  // enough to pass 512 KiB.
  const ManyMappings mappings(2000);
  std::error_code error;
  ASSERT_EQ(fs::file_size("/proc/self/smaps", error), 0u) << "a file that reports no size";
  struct Row {
    fs::path path;
    std::string kind, data_start;
  } rows[] = {
      {"/proc/self/smaps", "skip", "big"},  // far more than 512 KiB behind a size of 0
      {"/proc/self/status", "text", "Name:"},
  };
  for (const Row& row : rows) {
    Result<IntakeRead> read = read_for_intake(row.path);
    ASSERT_TRUE(read) << row.path << ": " << read.error();
    EXPECT_EQ(read.value().kind, row.kind) << row.path;
    EXPECT_EQ(read.value().data.substr(0, row.data_start.size()), row.data_start) << row.path;
  }
}

// The path is read as a named pipe with no writer half of the time and as a file the other half:
// every read answers at once, the pipe as "not a file", however the swaps fall.
TEST(FileIntake, APathSwappedForANamedPipeNeverBlocks) {
  TempDir dir;
  // `file` and `pipe` are the resting names of the two; `path` is the one name the reader asks
  // for, and the two take turns under it.
  const fs::path file = dir / "file.txt", pipe = dir / "pipe", path = dir / "dropped.txt";
  write_text(file, "text");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The threads hold these flags by reference, so both must be joined before the test returns. No
  // ASSERT may stand between starting and joining them: its early return would destroy a running
  // std::thread, which ends the program.
  std::atomic<bool> stop = false, done = false;
  std::thread swapper([&] {
    // `stop` is looked at once a round, so both files are back under their resting names when the
    // thread ends. Between two renames `path` does not exist, which is why "No such file or
    // directory" is an allowed answer below.
    while (!stop) {
      fs::rename(file, path);
      fs::rename(path, file);
      fs::rename(pipe, path);
      fs::rename(path, pipe);
    }
  });
  // Filled by the reader alone and looked at after its join, so it needs no lock. A set keeps one
  // copy of each distinct answer, however many reads there were.
  std::set<std::string> answers;
  std::thread reader([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!stop && std::chrono::steady_clock::now() < until) {
      Result<IntakeRead> read = read_for_intake(path);
      answers.insert(read ? read.value().kind + " " + read.value().data : read.error());
    }
    done = true;
  });
  // Waits up to 100 * 50 ms = 5 s, well over the reader's own 1.5 s, and leaves early once the
  // reader is done.
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Noted before the release loop below, which makes `done` true even for a reader that was stuck.
  const bool answered = done;
  stop = true;
  swapper.join();
  // A reader stuck in the pipe is let go by a writer, so the test ends either way.
  while (!done) {
    for (const fs::path& name : {pipe, path}) {
      // O_NONBLOCK makes this open fail at once when nobody has the pipe open for reading, instead
      // of waiting for a reader. When it succeeds, the waiting reader goes on, and the close gives
      // it the end of the file.
      const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  EXPECT_TRUE(answered) << "a read waited for a writer of the pipe";
  for (const std::string& answer : answers)
    EXPECT_TRUE(answer == "text text" || answer == "not a file" ||
                answer == "No such file or directory")
        << answer;
  // Both kinds must have turned up, or the run did not test the swap at all.
  EXPECT_TRUE(answers.contains("text text"));
  EXPECT_TRUE(answers.contains("not a file"));
}

TEST(FileIntake, AnUnreadableFileFailsWithTheSystemsText) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_text(dir / "secret.txt", "x");
  // The folder keeps its rights, so the path is still found and the refusal comes from opening the
  // file itself.
  fs::permissions(dir / "secret.txt", fs::perms::none);
  Result<IntakeRead> read = read_for_intake(dir / "secret.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Permission denied");
}

constexpr const char* kComputerPage = "app://localhost/computer.html";

// The host's intake commands on a headless shell, called as the workspace page calls them.
struct Intake {
  // Members are destroyed in reverse order, so the host goes first, while the shell and the
  // dispatcher it was set up with still exist. Keep `host` last.
  HeadlessShell shell;
  TempDir dir;
  Dispatcher dispatcher;
  std::unique_ptr<ComputerHost> host;

  Intake() {
    // Both task runners run their task on the spot, in the calling thread. That lets call() expect
    // an answer as soon as dispatch() returns. The list of folders is kept in the temporary
    // folder, and the address at the end is the base of the pages that computer_open opens.
    ComputerContext context{shell,
                            [](std::function<void()> task) { task(); },
                            [](std::function<void()> task) { task(); },
                            dir / "folders.json",
                            LaunchSettings{},
                            kStopGrace,
                            "https://svc.example"};
    host = std::make_unique<ComputerHost>(std::move(context));
    host->register_commands(dispatcher);
    WindowSpec window;
    // Label and page together identify a caller; call() uses this same pair by default, and a test
    // passes others to play a stranger.
    window.label = "computer";
    window.url = kComputerPage;
    shell.create_window(window);
  }

  // The value the call was fulfilled with, or "rejected: <text>".
  ordered_json call(const std::string& command, const std::string& key, const std::string& value,
                    const std::string& label = "computer",
                    const std::string& page = kComputerPage) {
    // Stays as it is if the reply is not called, so a command that gives no answer shows up as a
    // mismatch in the caller's EXPECT.
    ordered_json answer = "unanswered";
    BridgeCall call{command, {{key, value}}, Caller{label, page}, nullptr};
    call.reply = std::make_shared<Reply>([&answer](Outcome outcome) {
      if (auto* value = std::get_if<ordered_json>(&outcome))
        answer = std::move(*value);
      else
        answer = "rejected: " + std::get<Rejection>(outcome).message;
    });
    // True means that the command was taken, not that it succeeded: rejected calls pass here as
    // well.
    EXPECT_TRUE(dispatcher.dispatch(call)) << command;
    // Lets go of the reply before `answer` is returned, so that a callback run by this release
    // would still land in it.
    call.reply.reset();
    return answer;
  }
  ordered_json read(const fs::path& path) {
    return call("computer_read_dropped", "path", path.string());
  }
};

// "kind" goes in before "data", the order of keys that the page gets.
ordered_json read_result(std::string kind, std::string data) {
  ordered_json result;
  result["kind"] = std::move(kind);
  result["data"] = std::move(data);
  return result;
}

// Being in the batch is checked first and reading comes second, so the message tells which one
// failed: "not dropped" for b.txt, which exists, and "not a file" for the folder, which was handed
// over.
TEST(IntakeCommands, OnlyTheLastHandedOverPathsCanBeRead) {
  Intake f;
  write_text(f.dir / "a.txt", "first");
  write_text(f.dir / "b.txt", "second");
  write_text(f.dir / "PHOTO.JPG", "jpg");
  fs::create_directory(f.dir / "sub");
  f.host->drops().replace({f.dir / "a.txt", f.dir / "PHOTO.JPG", f.dir / "sub"});

  EXPECT_EQ(f.read(f.dir / "a.txt"), read_result("text", "first"));
  EXPECT_EQ(f.read(f.dir / "a.txt").dump(), R"({"kind":"text","data":"first"})");
  // The three bytes "jpg" make exactly four Base64 characters, so there is no padding.
  EXPECT_EQ(f.read(f.dir / "PHOTO.JPG"), read_result("image", "data:image/jpeg;base64,anBn"));
  EXPECT_EQ(f.read(f.dir / "sub"), "rejected: not a file");
  EXPECT_EQ(f.read(f.dir / "b.txt"), "rejected: not dropped") << "in the folder, never handed over";
  EXPECT_EQ(f.read(f.dir / "x/../a.txt"), "rejected: not dropped") << "not resolved";
  EXPECT_EQ(f.read("/etc/passwd"), "rejected: not dropped");

  f.host->drops().replace({f.dir / "b.txt"});
  EXPECT_EQ(f.read(f.dir / "a.txt"), "rejected: not dropped") << "an earlier batch";
  EXPECT_EQ(f.read(f.dir / "b.txt"), read_result("text", "second"));
  // Deleting the file does not take it out of the registry: the error now comes from the read and
  // is no longer "not dropped".
  fs::remove(f.dir / "b.txt");
  EXPECT_EQ(f.read(f.dir / "b.txt"), "rejected: No such file or directory");
}

TEST(IntakeCommands, OnlyTheComputerPageMayUseThem) {
  Intake f;
  write_text(f.dir / "a.txt", "x");
  // Both paths are handed over, so a refusal below can only be due to the caller.
  f.host->drops().replace({f.dir / "a.txt", f.dir.path()});
  // Each row is wrong in another way: a different window on its own page, the right label on a
  // foreign page, and the right page under a different label. Label and page must both fit.
  struct Row {
    std::string label, page;
  } rows[] = {{"main", "https://svc.example/chat"},
              {"computer", "https://evil.example/computer.html"},
              {"quick", kComputerPage}};
  for (const Row& row : rows) {
    EXPECT_EQ(
        f.call("computer_read_dropped", "path", (f.dir / "a.txt").string(), row.label, row.page),
        "rejected: not allowed")
        << row.label << " " << row.page;
    EXPECT_EQ(
        f.call("computer_add_dropped_folder", "path", f.dir.path().string(), row.label, row.page),
        "rejected: not allowed");
    // This command does not reject a stranger; it answers null, the same as for the right caller.
    // That nothing happened shows in the check on `opened` after the loop.
    EXPECT_EQ(f.call("computer_open", "what", "keys", row.label, row.page), nullptr);
    EXPECT_EQ(f.call("computer_pick_files", "unused", "", row.label, row.page),
              "rejected: not allowed");
  }
  EXPECT_TRUE(f.shell.opened.empty());
  EXPECT_TRUE(f.host->folders().read().empty());
}

// What gets stored and answered is the folder's real path, not the link that was handed over. The
// batch check still goes by the text handed over: "proj" itself is refused although its link was
// dropped.
TEST(IntakeCommands, AddsOnlyAHandedOverFolder) {
  Intake f;
  fs::create_directory(f.dir / "proj");
  fs::create_symlink(f.dir / "proj", f.dir / "proj-link");
  write_text(f.dir / "file.txt", "x");
  f.host->drops().replace({f.dir / "proj-link", f.dir / "file.txt", "/", f.dir / "gone"});

  // canonical() also resolves links in the path of the temporary folder, so the expected text is
  // right wherever that folder lies.
  const std::string real = fs::canonical(f.dir / "proj").string();
  EXPECT_EQ(f.call("computer_add_dropped_folder", "path", (f.dir / "proj-link").string()), real);
  EXPECT_EQ(f.host->folders().read(), std::vector<std::string>{real});
  struct Row {
    std::string path, answer;
  } rows[] = {
      {(f.dir / "file.txt").string(), "rejected: not a folder"},
      {(f.dir / "gone").string(), "rejected: not a folder"},
      {(f.dir / "proj").string(), "rejected: not dropped"},
      {"/", "rejected: A whole drive is too much. Please pick a project folder."},
  };
  for (const Row& row : rows)
    EXPECT_EQ(f.call("computer_add_dropped_folder", "path", row.path), row.answer) << row.path;
  // The refused rows left the stored list as it was.
  EXPECT_EQ(f.host->folders().read(), std::vector<std::string>{real});
}

// Bytes that are no UTF-8 would reach the page as U+FFFD, so the page's text would name another
// path, or none: such paths are refused in the user's language, never read or added as another.
TEST(IntakeCommands, PathsThatAreNoUtf8TextAreRefused) {
  Intake f;
  const std::string fffd = "\xEF\xBF\xBD";
  write_text(f.dir / "a\xff.txt", "bytes");
  // Shares its display form with the "\xff" file above, so one text from the page stands for two
  // files.
  write_text(f.dir / ("a" + fffd + ".txt"), "look-alike");  // a true U+FFFD in its name
  // This name and the next differ in one byte, yet both are shown as "b", U+FFFD and ".txt".
  write_text(f.dir / "b\xff.txt", "b1");
  write_text(f.dir / "b\xfe.txt", "b2");
  fs::create_directory(f.dir / "proj\xff");
  fs::create_directory(f.dir / "ok");
  fs::create_directory_symlink(f.dir / "ok", f.dir / "link\xff");
  f.host->drops().replace({f.dir / "a\xff.txt", f.dir / ("a" + fffd + ".txt"), f.dir / "b\xff.txt",
                           f.dir / "b\xfe.txt", f.dir / "proj\xff", f.dir / "link\xff"});
  // The three texts below are what the page would send back: the names with U+FFFD in place of the
  // bad byte.
  const std::string a = (f.dir / ("a" + fffd + ".txt")).string();
  const std::string b = (f.dir / ("b" + fffd + ".txt")).string();
  const std::string proj = (f.dir / ("proj" + fffd)).string();

  // Two dropped names read alike: neither is handed over in the other's place.
  EXPECT_EQ(f.call("computer_read_dropped", "path", a),
            "rejected: This file's path holds a name that is not valid UTF-8 text. Please rename "
            "it.");
  EXPECT_EQ(f.call("computer_read_dropped", "path", b),
            "rejected: This file's path holds a name that is not valid UTF-8 text. Please rename "
            "it.");
  EXPECT_EQ(f.call("computer_add_dropped_folder", "path", proj),
            "rejected: This folder's path holds a name that is not valid UTF-8 text. Please "
            "rename it or pick another folder.");
  // A link by such a name to a folder whose path is text adds that folder.
  const std::string ok = fs::canonical(f.dir / "ok").string();
  EXPECT_EQ(f.call("computer_add_dropped_folder", "path", (f.dir / ("link" + fffd)).string()), ok);

  // Changed in the middle of the test: the language is taken from the shell when a message is
  // made, not once at the start.
  f.shell.language = "de_DE";
  EXPECT_EQ(f.call("computer_read_dropped", "path", b),
            "rejected: Der Pfad dieser Datei enthält einen Namen, der kein gültiger UTF-8-Text "
            "ist. Bitte umbenennen.");
  const std::string german_folder =
      "rejected: Der Pfad dieses Ordners enthält einen Namen, der kein gültiger UTF-8-Text ist. "
      "Bitte umbenennen oder einen anderen Ordner wählen.";
  EXPECT_EQ(f.call("computer_add_dropped_folder", "path", proj), german_folder);
  // The same for a folder chosen in the dialog, and for one inside such a folder.
  fs::create_directory(f.dir / "proj\xff" / "inner");
  // The name "inner" is fine by itself; the bad byte in its parent is enough to refuse it, since
  // the whole path would be stored.
  for (const fs::path& chosen : {f.dir / "proj\xff", f.dir / "proj\xff" / "inner"}) {
    // Queues the folder that the next dialog answers with, one for each call.
    f.shell.folder_answers.push_back(Shell::FolderChoice::ok(chosen.string()));
    EXPECT_EQ(f.call("computer_add_folder", "unused", ""), german_folder) << chosen;
  }
  EXPECT_EQ(f.host->folders().read(), std::vector<std::string>{ok});

  // With the look-alike gone from the batch, the very text that was refused above now stands for
  // one file.
  f.host->drops().replace({f.dir / ("a" + fffd + ".txt")});
  EXPECT_EQ(f.call("computer_read_dropped", "path", a), read_result("text", "look-alike"))
      << "a true U+FFFD on its own is read";
}

// Follows a drag from entering the window to the drop, by the scripts that the page is sent. The
// number of files goes along while the drag is over the window; leaving sends false and 0.
TEST(DropHooks, TheDragHookThenTheDroppedBatchsItems) {
  Intake f;
  const std::vector<fs::path> paths = numbered_files(f.dir, 50);
  drag_entered(f.shell, 50);
  drag_left(f.shell);
  std::vector<fs::path> batch = paths;
  // The batch is now 51 paths long and its first 40 are missing.txt and f0.txt to f38.txt. That
  // makes 39 items, with f38.txt as the last and f39.txt already outside.
  batch.insert(batch.begin(), f.dir / "missing.txt");  // registered, but no item
  files_dropped(f.shell, f.host->drops(), batch);

  ASSERT_EQ(f.shell.scripts.size(), 3u);
  EXPECT_EQ(f.shell.scripts[0].second, "window.__ambDrag&&window.__ambDrag(true,50)");
  EXPECT_EQ(f.shell.scripts[1].second, "window.__ambDrag&&window.__ambDrag(false,0)");
  const std::string drop = f.shell.scripts[2].second;
  // A drop first ends the drag display and then hands over the items, in one script. The "&&"
  // guards make it do nothing on a page that has not set up the hooks.
  const std::string head =
      "window.__ambDrag&&window.__ambDrag(false,0);window.__ambDrop&&window.__ambDrop(";
  // These two are ASSERTs because the cut below counts on both ends: it takes away the head and
  // the closing bracket and parses what is left as JSON.
  ASSERT_EQ(drop.substr(0, head.size()), head);
  ASSERT_EQ(drop.back(), ')');
  const ordered_json items =
      ordered_json::parse(drop.substr(head.size(), drop.size() - head.size() - 1));
  ASSERT_EQ(items.size(), 39u) << "the first 40 paths, one of them gone";
  EXPECT_EQ(items[0]["path"], paths[0].string());
  EXPECT_EQ(items[38]["path"], paths[38].string());
  EXPECT_EQ(f.read(paths[38]), read_result("text", "x"));
  EXPECT_EQ(f.read(paths[39]), "rejected: not dropped");
  EXPECT_EQ(f.read(f.dir / "missing.txt"), "rejected: No such file or directory")
      << "still registered";
  for (const auto& [label, script] : f.shell.scripts) EXPECT_EQ(label, "computer");
}

TEST(IntakeCommands, PickedFilesReplaceTheBatch) {
  Intake f;
  write_text(f.dir / "old.txt", "old");
  write_text(f.dir / "a.png", "png");
  f.host->drops().replace({f.dir / "old.txt"});
  // Like Intake::call but without arguments. std::get throws when the outcome is a Rejection, so a
  // refused pick cannot pass for an answer.
  const auto pick = [&f] {
    ordered_json answer = "unanswered";
    BridgeCall call{"computer_pick_files", ordered_json::object(),
                    Caller{"computer", kComputerPage}, nullptr};
    call.reply = std::make_shared<Reply>(
        [&answer](Outcome outcome) { answer = std::get<ordered_json>(std::move(outcome)); });
    EXPECT_TRUE(f.dispatcher.dispatch(call));
    return answer;
  };

  // No file answer is queued yet, and the headless dialog then counts as cancelled: an empty array
  // comes back and the earlier batch stays.
  EXPECT_EQ(pick(), ordered_json::array()) << "cancelled";
  EXPECT_EQ(f.read(f.dir / "old.txt"), read_result("text", "old")) << "a cancel hands nothing over";

  // One dialog answer with two paths. The missing one gives no item, but the pick as a whole takes
  // the place of the old batch.
  f.shell.file_answers.push_back({(f.dir / "a.png").string(), (f.dir / "gone.txt").string()});
  const ordered_json items = pick();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["path"], (f.dir / "a.png").string());
  EXPECT_EQ(items[0]["image"], true);
  // One entry per dialog, the cancelled one included, with the label of the window that asked.
  EXPECT_EQ(f.shell.file_dialogs, (std::vector<std::string>{"computer", "computer"}));
  EXPECT_EQ(f.read(f.dir / "old.txt"), "rejected: not dropped");
  EXPECT_EQ(f.read(f.dir / "a.png"), read_result("image", "data:image/png;base64,cG5n"));
}

// Names must match exactly: "KEYS", the empty text and a whole address open nothing. They still
// get null, so the answer does not tell the page whether the name was known.
TEST(IntakeCommands, OpensTheKnownPagesOnly) {
  Intake f;
  for (const char* what : {"keys", "node", "billing", "KEYS", "", "https://evil.example"})
    EXPECT_EQ(f.call("computer_open", "what", what), nullptr) << what;
  EXPECT_EQ(f.shell.opened, (std::vector<std::string>{"https://svc.example/developers",
                                                      "https://nodejs.org/en/download",
                                                      "https://svc.example/billing"}));
}

}  // namespace
}  // namespace amb
