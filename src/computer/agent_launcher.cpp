#include "computer/agent_launcher.h"

#include "computer/computer_texts.h"
#include "platform/child_process.h"

namespace amb {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Nobody reads it: the program is ending.
constexpr std::string_view kClosed = "closing";

}  // namespace

std::vector<std::string> agent_environment(std::vector<std::string> base,
                                           const std::string& path_value) {
  const std::pair<std::string_view, std::string> set[] = {
      {"PATH", path_value},
      {"AMBRISA_NO_UPDATE_CHECK", "1"},
      {"AMBRISA_NO_ANIMATION", "1"},
      {"AMBRISA_DESKTOP", "1"},
  };
  std::erase_if(base, [&](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    for (const auto& [key, value] : set)
      if (name == key) return true;
    return false;
  });
  for (const auto& [key, value] : set) base.push_back(std::string(key) + "=" + value);
  return base;
}

std::optional<Result<bool>> AgentLauncher::refusal(const std::string& folder, bool restart,
                                                   UiLanguage language) {
  if (!folders_.contains(folder))
    return Result<bool>::fail(std::string(computer_text::kUnknownFolder));
  if (table_.is_running(folder)) {
    if (!restart) return Result<bool>::ok(false);
  } else if (table_.count_running() >= kMaxRunningAgents) {
    return Result<bool>::fail(computer_text::limit_message(language, kMaxRunningAgents));
  }
  return std::nullopt;
}

Result<bool> AgentLauncher::start(const std::string& folder, bool restart, UiLanguage language) {
  using Answer = Result<bool>;
  auto refuse = [](std::string_view text) { return Answer::fail(std::string(text)); };

  // A first look, so that a start that is refused anyway does not wait for the probe.
  if (auto refused = refusal(folder, restart, language)) return std::move(*refused);
  if (!is_folder(folder)) return Answer::fail(computer_text::kFolderGone.in(language));

  const std::optional<fs::path> script = settings_.agent_script();
  if (!script || !is_file(*script)) return refuse(computer_text::kCliMissing);

  const std::vector<std::string> search = node_search_list(settings_.env);
  const std::optional<fs::path> node = find_node(search);
  if (!node) return refuse(computer_text::kNodeMissing);
  Result<std::string> probe = probe_node(*node, settings_.probe_limit);
  const std::optional<std::uint32_t> major =
      probe ? node_major_version(probe.value()) : std::nullopt;
  if (!major || *major < kMinNodeMajor) return refuse(computer_text::kNodeOld);

  // The probe may have taken seconds, and other starts and removals went on meanwhile; what it
  // allowed is decided again under the lock that every registration takes, so that no two starts
  // both take the last place or both launch one folder. Only starts that have finished their
  // probes wait here, and only for a spawn.
  std::lock_guard lock(mutex_);
  if (closed_) return refuse(kClosed);
  if (auto refused = refusal(folder, restart, language)) return std::move(*refused);

  SpawnSpec spec;
  spec.program = node->string();
  spec.args = {script->string(), "serve"};
  spec.working_dir = folder;
  spec.environment = agent_environment(settings_.base_environment(), search_path_text(search));
  spec.input = spec.output = spec.error = Stdio::pipe;
  // A confined start waits for the entry's report under the lock too; it takes milliseconds,
  // and at worst the confinement's time limit.
  json confinement = nullptr;
  Result<ChildProcess> started = Result<ChildProcess>::fail("");
  if (confines(folder)) {
    Result<ConfinedChild> confined =
        spawn_confined(spec, folder, *settings_.confinement, settings_.env, language);
    if (!confined) return Answer::fail(confined.error());
    confinement = std::move(confined.value().description);
    started = Result<ChildProcess>::ok(std::move(confined.value().child));
  } else {
    started = ChildProcess::spawn(spec);
  }
  if (!started) return Answer::fail(started.error());
  ChildProcess& child = started.value();
  if (!child.output()) return refuse(computer_text::kNoStdout);  // the process ends with `child`

  UniqueFd output = std::move(child.output());
  UniqueFd error = std::move(child.error());
  UniqueFd input = std::move(child.input());
  const std::uint64_t generation =
      table_.register_launch(folder, std::move(child), std::move(input));
  // Removing a folder takes it off the list before it stops its agent, so a removal that came
  // between the check above and the registration is seen here, and one that comes later finds
  // the record and stops it.
  if (!folders_.contains(folder)) {
    table_.remove(folder);
    return refuse(computer_text::kUnknownFolder);
  }
  json hello = json::object();
  hello["type"] = "started";
  hello["folder"] = folder;
  hello["confinement"] = std::move(confinement);
  relay_.relay(folder, generation, std::move(hello));
  readers_.start(folder, generation, std::move(output), std::move(error));
  return Answer::ok(true);
}

void AgentLauncher::close_and_stop_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  table_.stop_all();
}

}  // namespace amb
