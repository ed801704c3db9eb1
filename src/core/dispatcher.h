// Maps a command name to its handler. Each subsystem registers its own commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bridge_call.h"
#include "core/command_args.h"

namespace amb {

using CommandHandler = std::function<void(const BridgeCall&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

class Dispatcher {
 public:
  // Throws std::logic_error on a duplicate name: a start-up fault, not a runtime one.
  void add(Command command);

  // Exact, case-sensitive lookup. Returns false, without answering, when the name is unknown;
  // the caller (the bridge) then rejects. Otherwise the arguments are checked and the handler
  // runs; bad arguments are rejected before it.
  bool dispatch(const BridgeCall& call) const;

  bool has(std::string_view name) const;

 private:
  std::unordered_map<std::string, Command> commands_;
};

}  // namespace amb
