/*
 * Builds the ordered list of folders to search for node, picks the program from it and reads its
 * version. The environment is reached only through the EnvLookup passed in, while installs are
 * checked on disk. node_search_list takes nvm's folder from nvm_default_bin, which matches the
 * alias text against the installed versions. find_node and search_path_text both work on such a
 * list in its order, and the output of probe_node is what node_major_version reads.
 */
#include "computer/node_locator.h"

#include <algorithm>
#include <cstdlib>

#include "core/utf8.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  // With the error code a path that is missing or cannot be examined counts as no folder instead
  // of throwing.
  return fs::is_directory(path, ec);
}

std::optional<fs::path> existing_folder(const fs::path& path) {
  if (is_folder(path)) return path;
  return std::nullopt;
}

// A variable that names a folder: set, absolute.
std::optional<fs::path> folder_variable(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// Walks whole code points, since white space may take several bytes: begin is the start of the
// first other character, end the position just after the last one. Text of white space alone gives
// "".
std::string trimmed(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_code_point(text, i))) {
      if (!seen) begin = at;
      seen = true;
      end = i;
    }
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

// "v20.11.0" -> {20, 11, 0}; nullopt for anything that is not dot-separated numbers.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Nine digits at most keep std::stoull from overflowing and throwing. An empty part is refused
    // as well, so "20." and "20..1" are no versions.
    if (part.empty() || part.size() > 9 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    numbers.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

// Follows nvm's alias files from "default": each names a version, or another alias (nvm keeps
// "lts/*" and "lts/<name>" as files too). Answers the version text, "" for "the newest", or
// nullopt for "system".
std::optional<std::string> nvm_alias_target(const fs::path& nvm_dir) {
  std::string name = "default";
  for (int hops = 0; hops < 8; ++hops) {
    // The name comes from a file and is joined to a path below; ".." in it could lead out of the
    // alias folder, so the newest version is used instead.
    if (name.find("..") != std::string::npos) return "";
    const std::optional<std::string> content = read_file(nvm_dir / "alias" / name);
    if (!content) return hops == 0 ? "" : name;
    const std::string target = trimmed(*content);
    if (target == "system") return std::nullopt;
    if (target == "node" || target == "stable" || target.empty()) return "";
    name = target;
  }
  // Reached when eight files in a row only led to further names, as with two aliases that name
  // each other.
  return "";
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    return environment_variable(name);
  };
}

std::optional<fs::path> nvm_default_bin(const fs::path& nvm_dir) {
  struct Installed {
    std::vector<std::uint64_t> version;
    std::string name;
  };
  std::vector<Installed> installed;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(nvm_dir / "versions" / "node", ec)) {
    const std::string name = entry.path().filename().string();
    // A version without a "bin" folder is left out here, so the path returned at the end needs no
    // further check.
    if (!name.starts_with('v') || !is_folder(entry.path() / "bin")) continue;
    if (auto version = version_numbers(name)) installed.push_back({std::move(*version), name});
  }
  if (installed.empty()) return std::nullopt;
  // Newest first, compared number by number: {20, 11, 0} comes before {20, 9, 1}, which sorting
  // the names as text would reverse.
  std::sort(installed.begin(), installed.end(),
            [](const Installed& a, const Installed& b) { return a.version > b.version; });

  const std::optional<std::string> alias = nvm_alias_target(nvm_dir);
  if (!alias) return std::nullopt;
  // Stays the choice when the alias is "", is not a version, or matches nothing installed.
  const Installed* chosen = &installed.front();
  if (auto wanted = version_numbers(*alias)) {
    for (const Installed& candidate : installed) {
      // The alias may be a prefix. For "20" with 22.1.0, 20.11.0 and 20.9.1 installed, the first
      // match in the descending order is 20.11.0. The size test keeps std::equal inside the
      // shorter candidate.
      if (candidate.version.size() >= wanted->size() &&
          std::equal(wanted->begin(), wanted->end(), candidate.version.begin())) {
        chosen = &candidate;
        break;
      }
    }
  }
  return nvm_dir / "versions" / "node" / chosen->name / "bin";
}

std::vector<std::string> node_search_list(const EnvLookup& env) {
  std::vector<std::string> folders;
  if (std::optional<std::string> path = env("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const std::size_t colon = rest.find(':');
      // An empty entry, as in "/a::/b", is added here too and dropped by the filter at the end.
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  const std::optional<fs::path> home = folder_variable(env, "HOME");
  // A usable variable wins even if its folder does not exist; the home folder is then not tried. A
  // relative value counts as unset and falls back to it.
  auto per_user = [&](std::string_view variable, std::string_view home_folder) {
    if (auto set = folder_variable(env, variable)) return std::optional<fs::path>(*set);
    if (home) return std::optional<fs::path>(*home / home_folder);
    return std::optional<fs::path>();
  };
  std::vector<std::optional<fs::path>> installs;
  if (auto volta = per_user("VOLTA_HOME", ".volta"))
    installs.push_back(existing_folder(*volta / "bin"));
  {
    std::vector<fs::path> fnm_dirs;
    if (auto set = folder_variable(env, "FNM_DIR"))
      fnm_dirs.push_back(*set);
    else if (home)
      fnm_dirs = {*home / ".local/share/fnm", *home / ".fnm"};
    std::optional<fs::path> fnm;
    // The first existing folder wins, so ~/.local/share/fnm goes before ~/.fnm.
    for (const fs::path& dir : fnm_dirs)
      if (!fnm) fnm = existing_folder(dir / "aliases/default/bin");
    installs.push_back(fnm);
  }
  // No existing_folder here: nvm_default_bin answers only folders it has found, or nullopt.
  if (auto nvm = per_user("NVM_DIR", ".nvm")) installs.push_back(nvm_default_bin(*nvm));
  if (auto asdf = per_user("ASDF_DATA_DIR", ".asdf"))
    installs.push_back(existing_folder(*asdf / "shims"));
  for (const auto& install : installs)
    if (install) folders.push_back(install->string());

  for (const char* system : {"/usr/local/bin", "/usr/bin", "/snap/bin"})
    folders.emplace_back(system);
  // A relative entry ("node_modules/.bin", ".") would be looked up from wherever the program
  // was started and, in the agent, from the project folder: a project could bring its own node.
  std::erase_if(folders, [](const std::string& folder) { return !folder.starts_with('/'); });
  return folders;
}

std::vector<std::string> windows_node_search_list(const EnvLookup& env) {
  std::vector<std::string> folders;
  if (std::optional<std::string> path = env("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const std::size_t semicolon = rest.find(';');
      folders.emplace_back(rest.substr(0, semicolon));
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  // Each variable with the text put after its value; NVM_SYMLINK is itself the folder, so nothing
  // follows it. The first two may give the same folder twice, which costs only a repeated lookup.
  const std::pair<std::string_view, std::string_view> installs[] = {
      {"ProgramFiles", "\\nodejs"},
      {"ProgramW6432", "\\nodejs"},
      {"NVM_SYMLINK", ""},
      {"LOCALAPPDATA", "\\Programs\\nodejs"},
  };
  for (const auto& [variable, below] : installs)
    if (std::optional<std::string> value = env(variable))
      folders.push_back(*value + std::string(below));
  std::erase_if(folders, [](const std::string& folder) { return folder.empty(); });
  return folders;
}

std::string search_path_text(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) {
    // The test is on the text so far, not on the position, so it relies on the entries not being
    // empty; both search lists drop empty ones.
    if (!text.empty()) text += kPathListSeparator;
    text += folder;
  }
  return text;
}

std::optional<fs::path> find_node(const std::vector<std::string>& folders,
                                  std::string_view program) {
  for (const std::string& folder : folders) {
    const fs::path candidate = fs::path(folder) / program;
    std::error_code ec;
    // A folder named like the program, or an entry that cannot be examined, is passed over and the
    // search goes on.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> node_major_version(std::string_view probe_output) {
  // The probe's output is raw bytes, so it is made valid UTF-8 before trimmed decodes it.
  // "v20.11.0\n" becomes "v20.11.0" and then "20".
  std::string text = trimmed(to_valid_utf8(probe_output));
  std::string_view rest = text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find('.'));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiplication and
    // the 64-bit arithmetic cannot wrap. "4294967296" is refused at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::string> probe_node(const fs::path& node, std::chrono::milliseconds limit) {
  SpawnSpec spec;
  spec.program = node.string();
  spec.args = {"--version"};
  spec.output = Stdio::pipe;
  // A version line is a few bytes; anything far longer is not a node we can use.
  return run_captured(spec, limit, 4096);
}

}  // namespace amb
