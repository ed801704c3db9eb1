#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "update/startable.h"
#include "update/update_errors.h"
#include "update_test_files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using test::write_text;

// The ELF header of the program running this test, with `edit` applied.
std::string own_header(const std::function<void(Elf64_Ehdr&)>& edit = [](Elf64_Ehdr&) {}) {
  Elf64_Ehdr header;
  std::ifstream("/proc/self/exe", std::ios::binary)
      .read(reinterpret_cast<char*>(&header), sizeof header);
  edit(header);
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

TEST(UpdateStartable, OnlyAnExecutableProgramForThisMachineMayTakeOver) {
  test::TempDir dir;
  const std::string not_a_program(update_error::kNotAProgram);
  const struct {
    const char* name;
    std::string content;   // written to "<dir>/<name>" with mode 0755, unless `mode` says else
    std::string expected;  // "" when it can start
    mode_t mode = 0755;
  } rows[] = {
      // Only the header is read: a program cut short after it is for the restart to find out.
      {"our own header", own_header(), ""},
      {"script", "#!/bin/sh\necho hi\n", ""},
      {"script with spaces", "#!  /bin/sh -e\n", ""},
      {"script of a missing interpreter", "#!/nowhere/sh\n", not_a_program},
      {"script of a relative interpreter", "#!sh\n", not_a_program},
      {"text", "program 0.6.0\n", not_a_program},
      {"empty", "", not_a_program},
      {"another machine", own_header([](Elf64_Ehdr& h) { h.e_machine = EM_AARCH64; }),
       not_a_program},
      {"32-bit", own_header([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }),
       not_a_program},
      {"object file", own_header([](Elf64_Ehdr& h) { h.e_type = ET_REL; }), not_a_program},
      {"header cut short", own_header().substr(0, 20), not_a_program},
      {"not executable", "#!/bin/sh\n", "Permission denied", 0644},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path program = dir / row.name;
    write_text(program, row.content);
    ::chmod(program.c_str(), row.mode);
    EXPECT_EQ(cannot_start(program, "/proc/self/exe").value_or(""), row.expected);
  }
  fs::create_directory(dir / "folder");
  EXPECT_EQ(cannot_start(dir / "folder", "/proc/self/exe"), not_a_program);
  EXPECT_EQ(cannot_start(dir / "missing", "/proc/self/exe"), "No such file or directory");
  // Through the "current" link, as the restart names it.
  fs::create_directory_symlink(dir.path(), dir / "current");
  EXPECT_EQ(cannot_start(dir / "current" / "script", "/proc/self/exe"), std::nullopt);
}

}  // namespace
}  // namespace amb
