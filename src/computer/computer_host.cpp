#include "computer/computer_host.h"

#include "computer/computer_commands.h"
#include "computer/computer_window.h"
#include "core/build_config.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace amb {

ComputerContext computer_context(Shell& shell,
                                 std::function<void(std::function<void()>)> run_async) {
  LaunchSettings launch;
  launch.agent_script = [] { return resource_path("cli/ambrisa.js"); };
  launch.env = process_environment();
  launch.base_environment = current_environment;
  ConfinementTools tools;
  tools.bwrap = find_bwrap(launch.env);
  // Test builds can be pointed at a bubblewrap that fails, to show what the user then sees.
  if (auto forced = launch.env("AMBRISA_TEST_BWRAP"); build::kTestBuild && forced)
    tools.bwrap = *forced;
  tools.entry = program_path(kAgentEntry).value_or(std::filesystem::path());
  if (auto home = home_dir()) tools.home = *home;
  if (auto account = account_home_dir(); account && *account != tools.home) tools.account_home = *account;
  tools.uid = current_uid();
  tools.own_state = {user_data_dir(), user_config_dir(), user_cache_dir()};
  launch.confinement = std::move(tools);
  return ComputerContext{shell, std::move(run_async),
                         [&shell](std::function<void()> task) { shell.post(std::move(task)); },
                         user_data_dir() / kFolderListFile, std::move(launch)};
}

ComputerHost::ComputerHost(ComputerContext context)
    : ctx_(std::move(context)),
      folders_(ctx_.folder_file),
      confinement_(ctx_.folder_file.parent_path() / kConfinementFile),
      reaper_(ctx_.stop_grace),
      table_(reaper_),
      relay_(ctx_.shell, table_, ctx_.run_on_ui),
      readers_(table_,
               [this](const std::string& folder, std::uint64_t generation, nlohmann::json message) {
                 relay_.relay(folder, generation, std::move(message));
               }),
      launcher_(ctx_.launch, folders_, confinement_, table_, relay_, readers_) {}

ComputerHost::~ComputerHost() {
  stop_all_and_wait();
  readers_.cancel_and_join();
}

void ComputerHost::stop_all_and_wait() {
  launcher_.close_and_stop_all();
  reaper_.drain();
}

void ComputerHost::register_commands(Dispatcher& dispatcher) {
  register_computer_commands(dispatcher, *this);
}

void ComputerHost::open_window() { open_computer_window(ctx_.shell); }

}  // namespace amb
