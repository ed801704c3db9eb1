// Starting an agent inside its confinement: bubblewrap builds the view of the system, the
// program's own entry applies Landlock inside it and reports before it becomes the agent. A
// start that cannot be confined runs nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/node_locator.h"
#include "core/result.h"
#include "core/ui_language.h"
#include "platform/child_process.h"

namespace amb {

struct ConfinementTools {
  std::filesystem::path bwrap;  // empty when bubblewrap is not installed
  std::filesystem::path entry;  // the entry that applies Landlock
  std::filesystem::path home;
  std::filesystem::path account_home;  // the user database's, when it differs
  unsigned uid = 0;
  // This program's own data, configuration and cache folders.
  std::vector<std::filesystem::path> own_state;
  // How long the confinement may take to report the agent's start.
  std::chrono::milliseconds limit{10000};
};

// The start of a rejection that means "not started: this folder's agent cannot be confined";
// the reason for the user follows.
inline constexpr std::string_view kNoConfinement = "no-confinement: ";

struct ConfinedChild {
  ChildProcess child;
  // What the page is told: {"writable": [folders], "x11_closed": flag}.
  nlohmann::json description;
};

// Starts `agent` (the agent as it would run on its own: program, arguments, environment, pipes)
// for `folder` inside the confinement. Fails with kNoConfinement and the reason in `language`
// when bubblewrap is missing or cannot set the view up, when the folder cannot be kept apart,
// or when the entry cannot apply its rules or start the agent; nothing of it runs then.
Result<ConfinedChild> spawn_confined(const SpawnSpec& agent, const std::string& folder,
                                     const ConfinementTools& tools, const EnvLookup& env,
                                     UiLanguage language);

// The first executable "bwrap" in the desktop's PATH, else /usr/bin/bwrap; empty when there is
// none.
std::filesystem::path find_bwrap(const EnvLookup& env);

// What the entry reported: the Landlock ABI it applied (0: none), or the error text.
struct EntryReport {
  std::optional<int> landlock_abi;
  std::string error;
};
EntryReport read_entry_report(std::string_view report);

}  // namespace amb
