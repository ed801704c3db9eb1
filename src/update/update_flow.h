// The update checks (silent from the loop, on demand from the user) and the update flow behind
// the tray entry and desktop_update. Every call here blocks on the network: run it on the
// asynchronous runtime, never on the UI thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "core/tray_item.h"
#include "core/ui_language.h"
#include "platform/shell.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace amb {

enum class CheckMode { silent, on_demand };

// Who installs an update: the program itself, or (for a copy a package manager owns) that
// manager, in which case the program only announces it.
enum class UpdateDelivery { self, package_manager };

struct UpdateFlowContext {
  Shell& shell;
  UpdateState& state;
  // Read when a label changes; its update_item is absent when the tray was not built.
  const TrayItems& tray;
  std::string service_host;  // named in the update-failure notification
  std::string running_version;
  UpdaterFactory make_updater;
  std::ostream& errors;  // the "ambrisa: ..." lines
  UpdateDelivery delivery = UpdateDelivery::self;
  // With a package manager: the page the update entry and desktop_update open
  // ("<service origin>/download"), whether the package manager has replaced the running
  // program on disk, and the program to restart into then.
  std::string download_page = {};
  std::function<bool()> replaced_on_disk = nullptr;
  std::string installed_program = {};
};

class UpdateFlows {
 public:
  explicit UpdateFlows(UpdateFlowContext context) : ctx_(std::move(context)) {}

  // Asks the server once; stores and announces what it finds. Silent checks never report a
  // failure or "up to date"; on-demand ones do.
  void check(CheckMode mode);

  // One flow at a time: returns at once, changing nothing, while another runs. Without a
  // stored version it runs an on-demand check; with one it checks again and installs what it
  // finds, then restarts the program. The updating flag is set throughout.
  // With a package manager nothing is downloaded: a program replaced on disk restarts into the
  // new one, a stored version opens the download page, else an on-demand check runs.
  void run_flow();

 private:
  void relabel(const std::string& label);
  void dispatch_update_event();
  void notify(std::string title, std::string body);
  void finish_flow();
  bool replaced() const;
  void restart_into_installed(UiLanguage lang);

  UpdateFlowContext ctx_;
};

}  // namespace amb
