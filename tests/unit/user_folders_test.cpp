// Where the per-user folders go, above all when HOME is missing: never into a shared folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "platform/files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, HomeComesFromAnAbsoluteHomeVariableElseTheUserDatabase) {
  struct Case {
    const char* variable;
    const char* passwd;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/home/set", "/home/passwd", fs::path("/home/set")},
      {nullptr, "/home/passwd", fs::path("/home/passwd")},
      {"", "/home/passwd", fs::path("/home/passwd")},
      {"relative", "/home/passwd", fs::path("/home/passwd")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " +
                 (c.passwd ? c.passwd : "(no entry)"));
    EXPECT_EQ(pick_home(c.variable, c.passwd), c.expected);
  }
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void unset(const char* name) {
    save(name);
    ::unsetenv(name);
  }

 private:
  void save(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserFolders, WithoutHomeTheFoldersLieInThePasswdHome) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr) << "this test needs a user database entry for the running user";
  const fs::path home = entry->pw_dir;
  ScopedEnv env;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) env.unset(name);

  EXPECT_EQ(home_dir(), home);
  EXPECT_EQ(user_data_dir(), home / ".local/share" / config::kIdentifier);
  EXPECT_EQ(user_config_dir(), home / ".config" / config::kIdentifier);
}

}  // namespace
}  // namespace amb
