// run_captured in terms of the platform's own child processes, the same on every system.
#include "platform/child_process.h"

namespace amb {

Result<std::string> run_captured(const SpawnSpec& spec, std::chrono::milliseconds limit,
                                 std::size_t max_bytes) {
  auto started = ChildProcess::spawn(spec);
  if (!started) return Result<std::string>::fail(started.error());
  ChildProcess& child = started.value();
  Result<std::string> out = read_until_closed(child.output().get(), limit, max_bytes);
  child.output().reset();
  // Whatever still runs (a hung program, or something it left behind) ends with its tree.
  child.kill_tree();
  child.wait();
  return out;
}

}  // namespace amb
