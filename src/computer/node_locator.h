// Finding an installed Node.js: the folders searched for `node` (the desktop's PATH, then the
// usual per-user version managers, then the system folders), and the version probe's reading.
// The joined search list is also the PATH the agent gets, so the node it finds first is the one
// that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace amb {

inline constexpr std::uint32_t kMinNodeMajor = 20;

// An environment variable's value; nullopt when it is not set or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

// The folders searched for `node`, in order, absolute ones only (no empty or relative entry);
// duplicates stay:
//   1. the entries of PATH, split at ":";
//   2. the per-user installs that exist: volta ($VOLTA_HOME or ~/.volta, "bin"), fnm's default
//      alias ($FNM_DIR, else ~/.local/share/fnm or ~/.fnm, "aliases/default/bin"), nvm's default
//      version ($NVM_DIR or ~/.nvm, see nvm_default_bin), asdf's shims ($ASDF_DATA_DIR or
//      ~/.asdf, "shims");
//   3. /usr/local/bin, /usr/bin, /snap/bin.
std::vector<std::string> node_search_list(const EnvLookup& env);

// The same list on Windows, in order: the entries of PATH split at ";" (empty ones left out),
// then %ProgramFiles%\nodejs, %ProgramW6432%\nodejs, %NVM_SYMLINK% and
// %LOCALAPPDATA%\Programs\nodejs for those variables that are set (a value that is no valid
// text counts as unset; `env` answers nullopt for it).
std::vector<std::string> windows_node_search_list(const EnvLookup& env);

// The name of the node program on this system.
#ifdef _WIN32
inline constexpr std::string_view kNodeProgram = "node.exe";
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kNodeProgram = "node";
#endif

// The list joined with ":" (";" on Windows), the agent's PATH.
std::string search_path_text(const std::vector<std::string>& folders);

// The `program` of the first folder that holds one as a regular file (links followed).
std::optional<std::filesystem::path> find_node(const std::vector<std::string>& folders,
                                               std::string_view program = kNodeProgram);

// The "bin" folder of nvm's default version under `nvm_dir`: the newest installed
// versions/node/v* that the alias "default" names (a version or its prefix such as "20" or
// "v20.11", possibly through further aliases such as "lts/*"); the newest installed version
// when the alias is missing or names none of them; nullopt when nothing is installed or the
// alias says "system".
std::optional<std::filesystem::path> nvm_default_bin(const std::filesystem::path& nvm_dir);

// The major version in `node --version`'s output: trimmed, leading "v"s removed, the part
// before the first "." read as an unsigned 32-bit decimal (a leading "+" allowed).
std::optional<std::uint32_t> node_major_version(std::string_view probe_output);

// Runs `node --version` with nothing on its input and error, for at most `limit`.
Result<std::string> probe_node(const std::filesystem::path& node, std::chrono::milliseconds limit);

}  // namespace amb
