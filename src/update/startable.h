// Whether a freshly installed program can take this one's place, asked before the program ends
// for the restart: once it has ended, nothing is left to tell the user when the new one fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace amb {

// nullopt when `program` is a regular file this user may execute (on a file system that allows
// it), and either an ELF program of the same class, byte order and machine as `reference` (the
// running program) or a script whose "#!" names an executable interpreter; else the reason.
// Only the headers are read: a program can still fail later, which the restart handles.
std::optional<std::string> cannot_start(const std::filesystem::path& program,
                                        const std::filesystem::path& reference);

}  // namespace amb
