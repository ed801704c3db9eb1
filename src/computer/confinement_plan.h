// What a confined agent may change, what it must not see, and the bubblewrap command line that
// builds that view of the system. Pure rules: the file system is asked only through the lookup
// the caller passes in.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "computer/node_locator.h"
#include "core/result.h"
#include "core/ui_language.h"

namespace amb {

struct ConfinementInputs {
  std::filesystem::path project;  // the project folder, canonical
  std::filesystem::path home;
  // The home the user database names, when it differs from `home` (ssh reads its keys there).
  std::filesystem::path account_home;
  EnvLookup env;                  // XDG_*, XAUTHORITY and where secrets were moved
  unsigned uid = 0;
  // This program's own data, configuration and cache folders.
  std::vector<std::filesystem::path> own_state;
  // Folders that hold what the agent runs (Node.js, the agent script, the entry that applies
  // Landlock): they stay readable even where the view covers their surroundings (/tmp).
  std::vector<std::filesystem::path> programs;
};

struct ConfinementPlan {
  // What the agent may change, in this order: the project folder, the private /tmp, the cache,
  // ~/.npm, the agent's own folders.
  std::vector<std::filesystem::path> writable;
  // Replaced by empty file systems: the shared /tmp (a private one in its place, writable), the
  // user's runtime folders and the system bus's folder (read-only and empty).
  std::vector<std::filesystem::path> covered;
  // Places where secrets or this program's state live.
  std::vector<std::filesystem::path> hidden_folders;
  std::vector<std::filesystem::path> hidden_files;
  // Folders of `programs` that lie under a covered place, shown again read-only.
  std::vector<std::filesystem::path> revealed;
};

inline constexpr const char* kPrivateTemp = "/tmp";

// The plan for `in`. A project folder that cannot be kept apart is refused with a text in
// `language`: the home folder or one holding it, one holding /tmp or a runtime folder, one
// inside a hidden place or holding one deeper than its own entries; so is a home that is a
// shared place. A working folder moved by a variable where it would hold too much is left out.
Result<ConfinementPlan> confinement_plan(const ConfinementInputs& in, UiLanguage language);

enum class PathKind { missing, folder, other };
using PathKindOf = std::function<PathKind(const std::filesystem::path&)>;

// bubblewrap's options for `plan`, up to (not including) the command: the root read-only, its
// own /dev and /proc, PID and IPC namespaces that die with us, a new session, no capabilities,
// the covered places emptied, the writable folders bound writable, the hidden places emptied or
// nulled, what the agent runs shown again where they hid it. Places that do not exist
// (`kind_of`), and hidden ones that the view does not show anyway, are left out.
std::vector<std::string> bwrap_options(const ConfinementPlan& plan,
                                       const std::filesystem::path& project,
                                       const PathKindOf& kind_of);

// The writable folders that the view shows (for the Landlock rules and the page), in plan
// order: those that exist and lie in no hidden place.
std::vector<std::filesystem::path> shown_writable(const ConfinementPlan& plan,
                                                  const PathKindOf& kind_of);

// The agent's environment inside: no display, no session bus, no agent sockets of the desktop,
// and the private /tmp as TMPDIR.
std::vector<std::string> confined_environment(std::vector<std::string> base);

// True when `path` is `base` or lies inside it (both absolute and normal).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace amb
