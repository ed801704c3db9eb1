// The release updater end to end below the user interface: manifests and releases over HTTPS
// from a loopback server (tests/e2e/fixtures/releases/server.mjs), signed by Debian's minisign,
// unpacked and installed into a temporary install root.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "update/release_comment.h"
#include "update/release_updater.h"
#include "update/update_errors.h"
#include "update_test_files.h"

extern char** environ;

namespace amb {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::read_text;
using test::sh;
using test::snapshot;
using test::write_text;

const fs::path kRepo = AMBRISA_SOURCE_DIR;

// The fixture server as a child process, ended by its pid.
class ReleaseServer {
 public:
  ReleaseServer(const fs::path& cert_dir, const fs::path& files, const fs::path& log) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {
        "node",   (kRepo / "tests/e2e/fixtures/releases/server.mjs").string(),
        "--cert", (cert_dir / "cert.pem").string(),
        "--key",  (cert_dir / "key.pem").string(),
        "--dir",  files.string(),
        "--log",  log.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("node could not be started");
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("listening ")) throw std::runtime_error("release server: " + line);
    port_ = std::stoi(line.substr(10));
  }
  ~ReleaseServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// One entry of an archive made with libarchive's writer, which writes whatever it is given.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // a file's bytes, or a link's target
  mode_t perm = 0644;
  bool hardlink = false;  // `content` names the file this one is a hard link of
};

void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.hardlink) {
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    } else if (e.type == AE_IFCHR || e.type == AE_IFBLK) {
      archive_entry_set_rdevmajor(entry, 1);
      archive_entry_set_rdevminor(entry, 3);
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK)
        << e.name << ": " << archive_error_string(a);
    if (e.type == AE_IFREG && !e.hardlink)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

const std::string kProgram = "#!/bin/sh\necho new\n";

class UpdateRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    suite_ = new test::TempDir;
    sh(quoted(kRepo / "tools/dev-service/make-cert.sh") + " " + quoted(*suite_ / "cert"));
    key_ = new test::MinisignKey(test::make_minisign_key(suite_->path(), "release"));
    fs::create_directories(*suite_ / "files");
    server_ = new ReleaseServer(*suite_ / "cert", *suite_ / "files", *suite_ / "requests.log");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete suite_;
  }

  void SetUp() override {
    fs::create_directories(downloads());
    // The running program is an installed 0.5.1, so "current" has something to stay at.
    fs::create_directories(root() / "versions" / "0.5.1");
    write_text(running(), "program 0.5.1");
    fs::create_directory_symlink("versions/0.5.1", root() / "current");
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path running() const { return root() / "versions" / "0.5.1" / "ambrisa"; }
  fs::path downloads() const { return dir_ / "downloads"; }
  static fs::path served(const std::string& name) { return *suite_ / "files" / name; }

  std::unique_ptr<Updater> updater(std::uint64_t download_limit = kDownloadLimit) {
    UpdaterSettings settings;
    settings.endpoint = server_->url("/files/latest.json");
    settings.public_key = key_->config_text();
    settings.running_version = "0.5.1";
    settings.extra_ca_pem = read_text(*suite_ / "cert" / "cert.pem");
    settings.running_exe = running();
    settings.default_install_root = dir_ / "unused-root";
    settings.download_folder = downloads();
    settings.download_limit = download_limit;
    auto made = make_release_updater(settings);
    EXPECT_TRUE(made);
    return made;
  }

  // `entries` packed as the served file `name` and signed with the trusted comment of `signed_as`.
  static FoundUpdate release(const std::string& name, const std::vector<Entry>& entries,
                             const std::string& version, const std::string& signed_as) {
    write_archive(served(name), entries);
    return {version, server_->url("/files/" + name),
            test::minisign_sign(*key_, served(name), "", release_comment(signed_as))};
  }

  // The requests the server got for `path`, by their Accept-Encoding header (null: none sent).
  static std::vector<nlohmann::json> encodings_asked(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::istringstream log(read_text(*suite_ / "requests.log"));
    for (std::string line; std::getline(log, line);) {
      const auto request = nlohmann::json::parse(line);
      if (request["path"] == path) out.push_back(request["acceptEncoding"]);
    }
    return out;
  }

  // What a failed install must leave: "current" and the versions as they were, no download.
  void expect_nothing_changed(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(snapshot(root()), before);
    EXPECT_TRUE(fs::is_empty(downloads()));
  }

  static inline test::TempDir* suite_ = nullptr;
  static inline test::MinisignKey* key_ = nullptr;
  static inline ReleaseServer* server_ = nullptr;
  test::TempDir dir_;
};

TEST_F(UpdateRelease, TheDownloadIsVerifiedAsSentAlsoWhenTheServerEncodesWhatIsAsked) {
  // The server labels a stored .tar.gz "Content-Encoding: gzip" for any client that accepts
  // gzip; a client that asked and undid the encoding would verify the bare tar instead.
  const FoundUpdate offered =
      release("ambrisa-0.6.0.tar.gz", {{"ambrisa", AE_IFREG, kProgram, 0755}}, "0.6.0", "0.6.0");
  write_text(
      served("latest.json"),
      nlohmann::json{
          {"version", "0.6.0"},
          {"platforms",
           {{"linux-x86_64-archive", {{"url", offered.url}, {"signature", offered.signature}}}}}}
          .dump());
  auto u = updater();
  auto answer = u->check();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(std::holds_alternative<FoundUpdate>(answer.value()));

  auto program = u->download_and_install(std::get<FoundUpdate>(answer.value()));
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(read_text(program.value()), kProgram);
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.6.0");
  EXPECT_TRUE(fs::is_empty(downloads()));
  // The manifest may come compressed; the release is asked for as it is stored.
  const auto manifest_asks = encodings_asked("/files/latest.json");
  ASSERT_EQ(manifest_asks.size(), 1u);
  EXPECT_TRUE(manifest_asks[0].is_string());
  EXPECT_EQ(encodings_asked("/files/ambrisa-0.6.0.tar.gz"), std::vector<nlohmann::json>{nullptr});
}

TEST_F(UpdateRelease, ADownloadOverTheLimitEndsAtOnceAndLeavesNothing) {
  const std::string signature =
      release("limit.tar.gz", {{"ambrisa", AE_IFREG, kProgram, 0755}}, "0.6.0", "0.6.0").signature;
  const struct {
    const char* name;
    std::string path;
    std::uint64_t limit;
    std::string error;
  } rows[] = {
      // Announced by Content-Length and never sent: refused on the headers alone.
      {"announced", "/claim/" + std::to_string((std::uint64_t{512} << 20) + 1), kDownloadLimit,
       "the download is larger than 512 MiB"},
      // Sent without a length: refused once the bytes pass the limit.
      {"streamed", "/flood/" + std::to_string(3 << 20), 1 << 20,
       "the download is larger than 1 MiB"},
  };
  const auto before = snapshot(root());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto program =
        updater(row.limit)->download_and_install({"0.6.0", server_->url(row.path), signature});
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), row.error);
    expect_nothing_changed(before);
  }
}

TEST_F(UpdateRelease, ASignedReleaseInstallsOnlyAsTheVersionItsSignatureNames) {
  const std::vector<Entry> files = {{"ambrisa", AE_IFREG, kProgram, 0755}};
  const auto before = snapshot(root());
  // A genuine older release offered under a newer version number: a downgrade.
  auto replayed = updater()->download_and_install(release("old.tar.gz", files, "0.6.0", "0.5.0"));
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(),
            std::string(update_error::kCommentOtherVersion) + "ambrisa 0.5.0 linux-x86_64");
  expect_nothing_changed(before);

  // minisign's own comment names no version at all.
  const FoundUpdate unnamed = {
      "0.6.0", server_->url("/files/old.tar.gz"),
      test::minisign_sign(*key_, served("old.tar.gz"), "", "file:old.tar.gz")};
  EXPECT_FALSE(updater()->download_and_install(unnamed));
  expect_nothing_changed(before);

  auto named = updater()->download_and_install(release("new.tar.gz", files, "0.6.0", "0.6.0"));
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/0.6.0");
}

TEST_F(UpdateRelease, ASignedArchiveWithAnUnsafeEntryIsRefusedWhole) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_text(outside / "secret", "kept");
  const Entry program = {"ambrisa", AE_IFREG, kProgram, 0755};
  const Entry up_two = {"resources/up", AE_IFLNK, "../.."};
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
  } rows[] = {
      {"absolute name",
       {program, {(outside / "planted").string(), AE_IFREG, "x"}},
       std::string(update_error::kAbsoluteName) + (outside / "planted").string()},
      {"name with ..",
       {program, {"../../../outside/planted", AE_IFREG, "x"}},
       std::string(update_error::kNameLeaves) + "../../../outside/planted"},
      {".. inside a name",
       {program, {"resources/../../planted", AE_IFREG, "x"}},
       std::string(update_error::kNameLeaves) + "resources/../../planted"},
      {"link to an absolute path",
       {program, {"resources/etc", AE_IFLNK, outside.string()}},
       std::string(update_error::kLinkLeaves) + "resources/etc -> " + outside.string()},
      {"link climbing out",
       {program, {"resources/", AE_IFDIR, "", 0755}, up_two},
       std::string(update_error::kLinkLeaves) + "resources/up -> ../.."},
      // Each link alone stays inside; together they lead out.
      {"links chained out",
       {program, {"here", AE_IFLNK, "."}, {"up", AE_IFLNK, "here/.."}},
       std::string(update_error::kLinkLeaves) + "up -> here/.."},
      {"file written through an inside link",
       {program,
        {"resources/", AE_IFDIR, "", 0755},
        {"lib", AE_IFLNK, "resources"},
        {"lib/x", AE_IFREG, "x"}},
       "Cannot extract through symlink"},
      {"hard link to an outside file",
       {program, {"h", AE_IFREG, (outside / "secret").string(), 0644, true}},
       std::string(update_error::kHardLinkLeaves) + "h -> " + (outside / "secret").string()},
      {"hard link climbing out",
       {program, {"h", AE_IFREG, "../../../outside/secret", 0644, true}},
       std::string(update_error::kHardLinkLeaves) + "h -> ../../../outside/secret"},
      {"hard link through a link",
       {program,
        {"out", AE_IFLNK, "here/.."},
        {"here", AE_IFLNK, "."},
        {"h", AE_IFREG, "out/secret", 0644, true}},
       std::string(update_error::kHardLinkLeaves) + "h -> out/secret"},
      {"character device",
       {program, {"null", AE_IFCHR, ""}},
       std::string(update_error::kUnsafeEntryKind) + "null"},
      {"block device",
       {program, {"disk", AE_IFBLK, ""}},
       std::string(update_error::kUnsafeEntryKind) + "disk"},
      {"fifo",
       {program, {"pipe", AE_IFIFO, ""}},
       std::string(update_error::kUnsafeEntryKind) + "pipe"},
  };
  // GNU tar would keep absolute names with this; nothing of the user's environment takes part.
  struct TarOptions {
    TarOptions() { ::setenv("TAR_OPTIONS", "--absolute-names", 1); }
    ~TarOptions() { ::unsetenv("TAR_OPTIONS"); }
  } tar_options;
  const auto before = snapshot(root());
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "hostile-" + std::to_string(++n) + ".tar.gz";
    auto program = updater()->download_and_install(release(file, row.entries, "0.6.0", "0.6.0"));
    ASSERT_FALSE(program);
    EXPECT_TRUE(program.error().starts_with(std::string(update_error::kUnpackFailed) + row.error))
        << program.error();
    expect_nothing_changed(before);
    EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"secret", "kept"}}));
  }
}

TEST_F(UpdateRelease, AGoodArchiveKeepsItsInsideLinksAndNoSetIdBits) {
  const std::vector<Entry> entries = {
      {"./", AE_IFDIR, "", 0755},
      {"./ambrisa", AE_IFREG, kProgram, 04755},
      {"./resources/", AE_IFDIR, "", 0700},
      {"./resources/cli/", AE_IFDIR, "", 0755},
      {"./resources/cli/agent.js", AE_IFREG, "js"},
      {"./resources/cli/same.js", AE_IFREG, "resources/cli/agent.js", 0644, true},
      {"./resources/latest", AE_IFLNK, "cli"},
      {"./resources/cli/program", AE_IFLNK, "../../ambrisa"},
  };
  auto program = updater()->download_and_install(release("good.tar.gz", entries, "0.6.0", "0.6.0"));
  ASSERT_TRUE(program) << program.error();
  const fs::path v = root() / "versions" / "0.6.0";
  struct stat st {};
  ASSERT_EQ(::stat((v / "ambrisa").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID));
  EXPECT_EQ(read_text(v / "resources" / "latest" / "agent.js"), "js");
  EXPECT_EQ(read_text(v / "resources" / "cli" / "program"), kProgram);
  EXPECT_TRUE(
      fs::equivalent(v / "resources" / "cli" / "same.js", v / "resources" / "cli" / "agent.js"));
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(UpdateRelease, AProgramThatCannotStartIsNeverMadeCurrentAndOneThatFailsLaterIsUndone) {
  const auto before = snapshot(root());
  auto garbage = updater()->download_and_install(release(
      "garbage.tar.gz", {{"ambrisa", AE_IFREG, "not a program\n", 0755}}, "0.6.0", "0.6.0"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(),
            std::string(update_error::kCannotStart) + std::string(update_error::kNotAProgram));
  expect_nothing_changed(before);

  // A program that passes that check but still fails to start is undone after the fact.
  auto u = updater();
  EXPECT_TRUE(u->roll_back()) << "nothing installed yet, nothing to undo";
  auto program = u->download_and_install(
      release("fine.tar.gz", {{"ambrisa", AE_IFREG, kProgram, 0755}}, "0.6.0", "0.6.0"));
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(u->roll_back(), std::nullopt);
  EXPECT_EQ(snapshot(root()), before);
}

}  // namespace
}  // namespace amb
