// The workspace agent host: the folder list, the agents with their table, readers and relay,
// and the launcher, put together for the application and torn down in the right order.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "computer/agent_launcher.h"
#include "computer/agent_readers.h"
#include "computer/agent_table.h"
#include "computer/confinement_settings.h"
#include "computer/drop_registry.h"
#include "computer/folder_list.h"
#include "computer/process_reaper.h"
#include "computer/relay.h"
#include "core/dispatcher.h"
#include "platform/shell.h"

namespace amb {

struct ComputerContext {
  Shell& shell;
  // Runs a task on the asynchronous runtime (tests run it in place).
  std::function<void(std::function<void()>)> run_async;
  // Runs a task on the UI thread (the shell's post).
  UiPoster run_on_ui;
  std::filesystem::path folder_file;
  LaunchSettings launch;
  std::chrono::milliseconds stop_grace = kStopGrace;
  // The chat service's origin ("https://host"), below which the service's own pages are opened.
  std::string service_origin;
};

// The program's own settings: the folder list in the data folder, the agent program in the
// resource folder, this process's environment.
ComputerContext computer_context(Shell& shell,
                                 std::function<void(std::function<void()>)> run_async);

class ComputerHost {
 public:
  explicit ComputerHost(ComputerContext context);
  // Stops every agent, waits until they are gone and joins their readers.
  ~ComputerHost();

  void register_commands(Dispatcher& dispatcher);
  void open_window();
  // Stops every agent without waiting (quit); their records and logs stay, later starts are
  // refused.
  void stop_all() { launcher_.close_and_stop_all(); }
  // As stop_all, and returns once each agent, with what it started in its group, has ended or
  // been killed after its grace (the program is about to be replaced).
  void stop_all_and_wait();

  Shell& shell() { return ctx_.shell; }
  const ComputerContext& context() const { return ctx_; }
  FolderList& folders() { return folders_; }
  ConfinementSettings& confinement() { return confinement_; }
  AgentTable& table() { return table_; }
  AgentLauncher& launcher() { return launcher_; }
  DropRegistry& drops() { return drops_; }

 private:
  ComputerContext ctx_;
  FolderList folders_;
  // Beside the folder list.
  ConfinementSettings confinement_;
  ProcessReaper reaper_;
  AgentTable table_;
  Relay relay_;
  AgentReaders readers_;
  AgentLauncher launcher_;
  DropRegistry drops_;
};

}  // namespace amb
