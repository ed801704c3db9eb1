#include "core/dispatcher.h"

#include <stdexcept>

namespace amb {

void Dispatcher::add(Command command) {
  std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error("command registered twice: " + name);
}

bool Dispatcher::has(std::string_view name) const { return commands_.contains(std::string(name)); }

bool Dispatcher::dispatch(const BridgeCall& call) const {
  auto it = commands_.find(call.command);
  if (it == commands_.end()) return false;
  const Command& command = it->second;
  if (auto error = check_args(command.name, command.args, call.args)) {
    call.reply->reject(*error);
    return true;
  }
  command.handler(call);
  return true;
}

}  // namespace amb
