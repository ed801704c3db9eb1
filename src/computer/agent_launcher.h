// computer_start's work: check the folder and the limit, find and probe Node.js, start the
// agent in the folder, and hand it to the table, the relay and the readers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "computer/agent_readers.h"
#include "computer/agent_table.h"
#include "computer/confined_launch.h"
#include "computer/confinement_settings.h"
#include "computer/folder_list.h"
#include "computer/node_locator.h"
#include "computer/relay.h"
#include "core/result.h"
#include "core/ui_language.h"

namespace amb {

struct LaunchSettings {
  // The agent program, "cli/ambrisa.js" in the resource folder.
  std::function<std::optional<std::filesystem::path>()> agent_script;
  // The environment the node search reads.
  EnvLookup env;
  // The environment the agent starts from ("NAME=value" entries).
  std::function<std::vector<std::string>()> base_environment;
  // How long `node --version` may take before the probe counts as failed.
  std::chrono::milliseconds probe_limit{10000};
  // What confines agents. Without it every agent runs unconfined (hosts built for tests that
  // are about something else).
  std::optional<ConfinementTools> confinement;
};

// `base` with PATH, AMBRISA_NO_UPDATE_CHECK, AMBRISA_NO_ANIMATION and AMBRISA_DESKTOP set, in
// that order, at its end.
std::vector<std::string> agent_environment(std::vector<std::string> base,
                                           const std::string& path_value);

class AgentLauncher {
 public:
  AgentLauncher(LaunchSettings settings, FolderList& folders, ConfinementSettings& confinement,
                AgentTable& table, Relay& relay, AgentReaders& readers)
      : settings_(std::move(settings)),
        folders_(folders),
        confinement_(confinement),
        table_(table),
        relay_(relay),
        readers_(readers) {}

  // Whether `folder`'s agent is started inside its confinement.
  bool confines(const std::string& folder) const {
    return settings_.confinement && confinement_.confined(folder);
  }

  // True when a process was started, false when one runs for the folder and `restart` is
  // false; otherwise the rejection text. Blocks for the probe: run it off the UI thread. Safe
  // to call from several threads: the checks and the registration are one step.
  Result<bool> start(const std::string& folder, bool restart, UiLanguage language);

  // Stops every agent and refuses every later start (the program is ending or being replaced).
  void close_and_stop_all();

 private:
  // The answer when the folder list or the table rule the start out: not listed, running
  // already (false unless `restart`), or no place left.
  std::optional<Result<bool>> refusal(const std::string& folder, bool restart, UiLanguage language);

  LaunchSettings settings_;
  FolderList& folders_;
  ConfinementSettings& confinement_;
  AgentTable& table_;
  Relay& relay_;
  AgentReaders& readers_;
  // Held from the last checks of a start through its registration (never across the probe).
  // Taken before the table's lock, never after it.
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace amb
