#include "computer/agent_table.h"

namespace amb {

bool AgentTable::running(AgentRecord& record) { return record.child && !record.child->try_wait(); }

std::optional<ChildProcess> AgentTable::stop(AgentRecord& record) {
  record.input.reset();
  record.busy = false;
  record.waiting = false;
  std::optional<ChildProcess> child = std::move(record.child);
  record.child.reset();
  if (child) child->terminate_tree();
  return child;
}

void AgentTable::retire(std::vector<ChildProcess> stopped) {
  for (ChildProcess& child : stopped) reaper_.retire(std::move(child));
}

bool AgentTable::is_running(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(folder);
  return it != records_.end() && running(it->second);
}

std::size_t AgentTable::count_running() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (auto& [folder, record] : records_)
    if (running(record)) ++count;
  return count;
}

std::uint64_t AgentTable::register_launch(const std::string& folder, ChildProcess child,
                                          UniqueFd input) {
  std::vector<ChildProcess> stopped;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    AgentRecord& record = records_[folder];
    if (auto old = stop(record)) stopped.push_back(std::move(*old));
    record.generation = generation;
    record.log.clear();
    record.readies_logged = 0;
    record.relayed = 0;
    record.child = std::move(child);
    record.input = std::make_shared<AgentInput>(std::move(input));
  }
  retire(std::move(stopped));
  return generation;
}

void AgentTable::remove(const std::string& folder) {
  std::vector<ChildProcess> stopped;
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(folder);
    if (it == records_.end()) return;
    if (auto old = stop(it->second)) stopped.push_back(std::move(*old));
    records_.erase(it);
  }
  retire(std::move(stopped));
}

void AgentTable::stop_all() {
  std::vector<ChildProcess> stopped;
  {
    std::lock_guard lock(mutex_);
    for (auto& [folder, record] : records_)
      if (auto old = stop(record)) stopped.push_back(std::move(*old));
  }
  retire(std::move(stopped));
}

bool AgentTable::update_if_current(const std::string& folder, std::uint64_t generation,
                                   const std::function<void(AgentRecord&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(folder);
  if (it == records_.end() || it->second.generation != generation) return false;
  change(it->second);
  return true;
}

std::optional<int> AgentTable::output_ended(const std::string& folder, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(folder);
  if (it == records_.end() || it->second.generation != generation) return std::nullopt;
  AgentRecord& record = it->second;
  record.input.reset();
  if (!record.child) return std::nullopt;
  std::optional<ExitStatus> ended = record.child->try_wait();
  return ended ? ended->code : std::nullopt;
}

std::shared_ptr<AgentInput> AgentTable::input_of(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(folder);
  return it == records_.end() ? nullptr : it->second.input;
}

AgentTable::View AgentTable::view(const std::vector<std::string>& folders,
                                  const std::optional<std::string>& log_of) {
  View view;
  std::lock_guard lock(mutex_);
  for (const std::string& folder : folders) {
    FolderState state{folder};
    if (auto it = records_.find(folder); it != records_.end()) {
      state.running = running(it->second);
      state.busy = state.running && it->second.busy;
      state.waiting = state.running && it->second.waiting;
    }
    view.folders.push_back(std::move(state));
  }
  if (log_of) {
    if (auto it = records_.find(*log_of); it != records_.end())
      view.log.assign(it->second.log.begin(), it->second.log.end());
  }
  return view;
}

}  // namespace amb
