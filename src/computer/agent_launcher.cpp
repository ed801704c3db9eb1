#include "computer/agent_launcher.h"

#include "computer/computer_texts.h"
#include "platform/posix/child_process.h"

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

Result<bool> AgentLauncher::start(const std::string& folder, bool restart, UiLanguage language) {
  using Answer = Result<bool>;
  auto refuse = [](std::string_view text) { return Answer::fail(std::string(text)); };

  if (!folders_.contains(folder)) return refuse(computer_text::kUnknownFolder);
  if (table_.is_running(folder)) {
    if (!restart) return Answer::ok(false);
  } else if (table_.count_running() >= kMaxRunningAgents) {
    return Answer::fail(computer_text::limit_message(language, kMaxRunningAgents));
  }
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

  SpawnSpec spec;
  spec.program = node->string();
  spec.args = {script->string(), "serve"};
  spec.working_dir = folder;
  spec.environment = agent_environment(settings_.base_environment(), search_path_text(search));
  spec.input = spec.output = spec.error = Stdio::pipe;
  Result<ChildProcess> started = ChildProcess::spawn(spec);
  if (!started) return Answer::fail(started.error());
  ChildProcess& child = started.value();
  if (!child.output()) return refuse(computer_text::kNoStdout);  // the process ends with `child`

  UniqueFd output = std::move(child.output());
  UniqueFd error = std::move(child.error());
  UniqueFd input = std::move(child.input());
  const std::uint64_t generation =
      table_.register_launch(folder, std::move(child), std::move(input));
  json hello = json::object();
  hello["type"] = "started";
  hello["folder"] = folder;
  relay_.relay(folder, generation, std::move(hello));
  readers_.start(folder, generation, std::move(output), std::move(error));
  return Answer::ok(true);
}

}  // namespace amb
