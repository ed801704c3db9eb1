#include "core/embedded_pages.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/content_security.h"

#ifndef AMBRISA_DIST_DIR
#error "AMBRISA_DIST_DIR must name the folder of built pages"
#endif

namespace amb {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOrigin = "https://chat.example.test:8443";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sha256_base64(const std::string& bytes) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

size_t count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The text after the first `prefix`, up to (not including) the next `end`; empty when absent.
std::string text_after(const std::string& text, std::string_view prefix, char end) {
  const size_t start = text.find(prefix);
  if (start == std::string::npos) return "";
  const size_t from = start + prefix.size();
  const size_t stop = text.find(end, from);
  return stop == std::string::npos ? "" : text.substr(from, stop - from);
}

// "/name" -> bytes of every file in the built pages folder.
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(AMBRISA_DIST_DIR)) {
    files["/" + entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// What an HTML page on disk should look like once embedded: the script tag gains the integrity
// attribute for the script file's hash. Also yields that hash.
struct ExpectedPage {
  std::string html, script_hash;
};
ExpectedPage expected_page(const std::string& disk_html) {
  const std::string script = text_after(disk_html, "<script src=\"", '"');
  EXPECT_FALSE(script.empty()) << "page without <script src=\"...\">";
  const std::string hash = sha256_base64(read_file(fs::path(AMBRISA_DIST_DIR) / script));
  const std::string tag = "<script src=\"" + script + "\"";
  std::string html = disk_html;
  html.insert(html.find(tag) + tag.size(), " integrity=\"sha256-" + hash + "\"");
  return {html, hash};
}

TEST(EmbeddedPages, HoldsExactlyTheBuiltFilesWithMatchingBytes) {
  const auto disk = dist_files();
  ASSERT_FALSE(disk.empty());
  std::set<std::string> embedded;
  for (const EmbeddedFile& file : embedded_files()) {
    const std::string path(file.path);
    SCOPED_TRACE(path);
    embedded.insert(path);
    ASSERT_TRUE(disk.count(path)) << "embedded but not built";
    const std::optional<std::string> bytes = decompress_embedded(file);
    ASSERT_TRUE(bytes.has_value());
    if (path.ends_with(".html")) {
      const ExpectedPage expected = expected_page(disk.at(path));
      EXPECT_EQ(file.content_type, "text/html; charset=utf-8");
      EXPECT_EQ(file.script_hash, expected.script_hash);
      EXPECT_EQ(*bytes, expected.html);
    } else {
      EXPECT_EQ(file.content_type, "text/javascript; charset=utf-8");
      EXPECT_TRUE(file.script_hash.empty());
      EXPECT_EQ(*bytes, disk.at(path));
    }
  }
  for (const auto& [path, bytes] : disk) EXPECT_TRUE(embedded.count(path)) << path << " built but not embedded";
}

TEST(EmbeddedPages, ServesEachHtmlPageWithItsPolicyAndAFreshNonce) {
  for (const auto& [path, disk_html] : dist_files()) {
    if (!path.ends_with(".html")) continue;
    SCOPED_TRACE(path);
    const ExpectedPage expected = expected_page(disk_html);
    std::set<std::string> nonces;
    for (int load = 0; load < 3; ++load) {
      const ServedPage page = serve_embedded(path, kOrigin);
      ASSERT_EQ(page.status, 200);
      EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
      const std::string nonce = text_after(page.csp, "'nonce-", '\'');
      ASSERT_FALSE(nonce.empty()) << page.csp;
      nonces.insert(nonce);
      EXPECT_EQ(page.csp, content_security_policy(expected.script_hash, nonce, kOrigin));
      EXPECT_EQ(page.body, replace_nonce_placeholder(expected.html, nonce));
      EXPECT_EQ(page.body.find(config::kStyleNoncePlaceholder), std::string::npos);
      EXPECT_EQ(count(page.body, "nonce=\"" + nonce + "\""),
                count(disk_html, "nonce=\"" + std::string(config::kStyleNoncePlaceholder) + "\""));
    }
    EXPECT_EQ(nonces.size(), 3u) << "a nonce was reused across loads";
  }
}

TEST(EmbeddedPages, AnswersByExactPathIgnoringQueryAndFragment) {
  const std::string start_js = read_file(fs::path(AMBRISA_DIST_DIR) / "start.js");
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"/index.html", 200},        {"/index.html?lang=de", 200}, {"/index.html#/chat", 200},
      {"/index.html?a=1#b?c", 200}, {"/start.js", 200},           {"/start.js?v=2", 200},
      {"/", 404},                  {"", 404},                    {"?/index.html", 404},
      {"/../index.html", 404},     {"/./index.html", 404},       {"//index.html", 404},
      {"index.html", 404},         {"/INDEX.HTML", 404},         {"/index.html/", 404},
      {"/index%2Ehtml", 404},      {"/index.htm", 404},          {"/missing.html", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ServedPage page = serve_embedded(c.path, kOrigin);
    EXPECT_EQ(page.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(page.content_type, "text/plain; charset=utf-8");
      EXPECT_FALSE(page.body.empty());
      EXPECT_TRUE(page.csp.empty());
    }
  }
  const ServedPage script = serve_embedded("/start.js#x", kOrigin);
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(script.body, start_js);
  EXPECT_TRUE(script.csp.empty());
}

TEST(EmbeddedPages, DamagedDataIsRefused) {
  const EmbeddedFile& real = embedded_files().front();
  const std::vector<unsigned char> garbage(64, 0xff);
  struct Case {
    const char* what;
    EmbeddedFile file;
  };
  const Case cases[] = {
      {"truncated stream", {real.path, real.content_type, real.data, real.size - 1, real.raw_size, ""}},
      {"recorded size too small", {real.path, real.content_type, real.data, real.size, real.raw_size - 1, ""}},
      {"recorded size too large", {real.path, real.content_type, real.data, real.size, real.raw_size + 1, ""}},
      {"not Brotli", {real.path, real.content_type, garbage.data(), garbage.size(), real.raw_size, ""}},
  };
  ASSERT_TRUE(decompress_embedded(real).has_value());
  for (const Case& c : cases) EXPECT_FALSE(decompress_embedded(c.file).has_value()) << c.what;
}

#ifdef AMBRISA_EMBED_TOOL

// Runs the build tool on a scratch folder of pages.
class EmbedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "embed-pages-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path make_folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto& [file, text] : files) std::ofstream(dir / file, std::ios::binary) << text;
    return dir;
  }

  // Exit status; the tool's error text goes to `errors`.
  int run(const fs::path& dir, const fs::path& out, std::string& errors) {
    const fs::path err = root_ / "stderr.txt";
    const std::string command = "'" + std::string(AMBRISA_EMBED_TOOL) + "' --out '" + out.string() + "' '" +
                                dir.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    errors = read_file(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path root_;
};

const std::string kPage =
    "<!doctype html><style nonce=\"__STYLE_NONCE__\">p{}</style><p>hi</p><script src=\"start.js\"></script>\n";
const std::string kScript = "console.log(1);\n";

TEST_F(EmbedTool, RefusesFoldersThePolicyWouldBreak) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* error;  // part of the message
  };
  const Case cases[] = {
      {"missing_script", {{"index.html", kPage}}, "start.js, which is not in the folder"},
      {"unknown_type", {{"index.html", kPage}, {"start.js", kScript}, {"logo.svg", "<svg/>"}}, "unsupported file type"},
      {"no_script", {{"index.html", "<p>hi</p>"}}, "has no <script"},
      {"two_scripts",
       {{"index.html", kPage + "<script src=\"start.js\"></script>"}, {"start.js", kScript}},
       "2 <script> elements"},
      {"inline_script", {{"index.html", "<script>alert(1)</script>"}}, "no leading src"},
      {"script_with_code", {{"index.html", "<script src=\"start.js\">x()</script>"}, {"start.js", kScript}},
       "inline content"},
      {"integrity_already",
       {{"index.html", "<script src=\"start.js\" integrity=\"sha256-x\"></script>"}, {"start.js", kScript}},
       "more than a src attribute"},
      {"script_elsewhere", {{"index.html", "<script src=\"../start.js\"></script>"}}, "same folder"},
      {"style_without_nonce",
       {{"index.html", "<style>p{}</style><script src=\"start.js\"></script>"}, {"start.js", kScript}},
       "<style> element without"},
      {"empty", {}, "holds no pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = root_ / (std::string(c.name) + ".cpp");
    std::string errors;
    EXPECT_EQ(run(make_folder(c.name, c.files), out, errors), 1);
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(out)) << "output written despite the error";
  }

  const fs::path nested = make_folder("nested", {{"index.html", kPage}, {"start.js", kScript}});
  fs::create_directory(nested / "img");
  std::string errors;
  EXPECT_EQ(run(nested, root_ / "nested.cpp", errors), 1);
  EXPECT_NE(errors.find("not a regular file"), std::string::npos) << errors;
}

TEST_F(EmbedTool, OutputDependsOnlyOnTheFiles) {
  // Created in opposite orders, so directory listing order differs.
  const fs::path a = make_folder("a", {{"index.html", kPage}, {"start.js", kScript}, {"b.js", kScript}});
  const fs::path b = make_folder("b", {{"b.js", kScript}, {"start.js", kScript}, {"index.html", kPage}});
  std::string errors;
  ASSERT_EQ(run(a, root_ / "a.cpp", errors), 0) << errors;
  ASSERT_EQ(run(b, root_ / "b.cpp", errors), 0) << errors;
  const std::string source = read_file(root_ / "a.cpp");
  EXPECT_EQ(source, read_file(root_ / "b.cpp"));
  EXPECT_LT(source.find("\"/b.js\""), source.find("\"/index.html\""));
  EXPECT_LT(source.find("\"/index.html\""), source.find("\"/start.js\""));
  EXPECT_NE(source.find('"' + sha256_base64(kScript) + '"'), std::string::npos);
}

#endif  // AMBRISA_EMBED_TOOL

}  // namespace
}  // namespace amb
