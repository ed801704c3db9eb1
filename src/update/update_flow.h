// The update checks (silent from the loop, on demand from the user) and the update flow behind
// the tray entry and desktop_update. Every call here blocks on the network: run it on the
// asynchronous runtime, never on the UI thread.
#pragma once

#include <ostream>
#include <string>

#include "core/tray_item.h"
#include "platform/shell.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace amb {

enum class CheckMode { silent, on_demand };

struct UpdateFlowContext {
  Shell& shell;
  UpdateState& state;
  // Read when a label changes; its update_item is absent when the tray was not built.
  const TrayItems& tray;
  std::string service_host;  // named in the update-failure notification
  std::string running_version;
  UpdaterFactory make_updater;
  std::ostream& errors;  // the "ambrisa: ..." lines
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
  void run_flow();

 private:
  void relabel(const std::string& label);
  void dispatch_update_event();
  void notify(std::string title, std::string body);
  void finish_flow();

  UpdateFlowContext ctx_;
};

}  // namespace amb
