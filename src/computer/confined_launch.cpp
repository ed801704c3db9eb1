#include "computer/confined_launch.h"

#include <charconv>
#include <thread>

#include "computer/confinement_plan.h"
#include "platform/files.h"

namespace amb {
namespace {

namespace fs = std::filesystem;

struct Bilingual {
  std::string_view english, german;
  std::string in(UiLanguage language) const {
    return std::string(language == UiLanguage::german ? german : english);
  }
};

constexpr Bilingual kNotInstalled = {
    "bubblewrap (the program bwrap) is not installed. Install the package \"bubblewrap\" to keep "
    "agents inside their folders.",
    "bubblewrap (das Programm bwrap) ist nicht installiert. Installieren Sie das Paket "
    "„bubblewrap“, um Agenten in ihren Ordnern zu halten."};
constexpr Bilingual kBwrapFailed = {"bubblewrap could not set up the confinement: ",
                                    "bubblewrap konnte die Abschirmung nicht einrichten: "};
constexpr Bilingual kEntryFailed = {"The confinement could not be completed: ",
                                    "Die Abschirmung ließ sich nicht vollenden: "};
constexpr Bilingual kMoved = {
    "The folder's path now leads somewhere else through a link. Please add the folder again.",
    "Der Pfad des Ordners führt über eine Verknüpfung jetzt woanders hin. Bitte den Ordner neu "
    "hinzufügen."};
constexpr Bilingual kTimedOut = {"The confinement did not start in time.",
                                 "Die Abschirmung ist nicht rechtzeitig gestartet."};

Result<ConfinedChild> refuse(std::string reason) {
  return Result<ConfinedChild>::fail(std::string(kNoConfinement) + reason);
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

PathKind kind_of(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return PathKind::missing;
  return fs::is_directory(status) ? PathKind::folder : PathKind::other;
}

// The folder a program is installed in: the one above "bin", else its own folder.
fs::path install_folder(const fs::path& program) {
  const fs::path folder = program.parent_path();
  return folder.filename() == "bin" ? folder.parent_path() : folder;
}

std::vector<fs::path> program_folders(const SpawnSpec& agent, const ConfinementTools& tools) {
  std::vector<fs::path> folders = {install_folder(agent.program), tools.entry.parent_path()};
  std::error_code ec;
  if (fs::path real = fs::canonical(agent.program, ec); !ec) folders.push_back(install_folder(real));
  if (!agent.args.empty()) folders.push_back(fs::path(agent.args.front()).parent_path());
  return folders;
}

bool is_program(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::others_exec) != fs::perms::none;
}

}  // namespace

fs::path find_bwrap(const EnvLookup& env) {
  std::vector<fs::path> folders;
  if (auto path = env("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      const std::size_t end = rest.find(':');
      const std::string_view entry = rest.substr(0, end);
      if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  folders.emplace_back("/usr/bin");
  for (const fs::path& folder : folders)
    if (is_program(folder / "bwrap")) return folder / "bwrap";
  return {};
}

EntryReport read_entry_report(std::string_view report) {
  EntryReport out;
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    const std::string_view line = report.substr(0, end);
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    constexpr std::string_view kLandlock = "landlock ", kError = "error: ";
    if (line.starts_with(kError)) {
      out.error = std::string(line.substr(kError.size()));
      out.landlock_abi.reset();
      return out;
    }
    if (line.starts_with(kLandlock)) {
      const std::string_view digits = line.substr(kLandlock.size());
      int abi = -1;
      const auto [at, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), abi);
      if (failed != std::errc() || at != digits.data() + digits.size() || abi < 0) {
        out.error = "unreadable report";
        return out;
      }
      out.landlock_abi = abi;
    }
  }
  return out;
}

Result<ConfinedChild> spawn_confined(const SpawnSpec& agent, const std::string& folder,
                                     const ConfinementTools& tools, const EnvLookup& env,
                                     UiLanguage language) {
  if (tools.bwrap.empty()) return refuse(kNotInstalled.in(language));

  // The folder as listed may lead elsewhere by now (a link put in its place); bound, it would
  // give the agent wherever it leads.
  std::error_code ec;
  if (fs::canonical(folder, ec) != fs::path(folder) || ec) return refuse(kMoved.in(language));
  ConfinementInputs inputs{folder, tools.home, tools.account_home, env, tools.uid, tools.own_state,
                           program_folders(agent, tools)};
  Result<ConfinementPlan> planned = confinement_plan(inputs, language);
  if (!planned) return refuse(planned.error());
  ConfinementPlan plan = std::move(planned.value());
  for (const fs::path& writable : plan.writable)
    if (writable != folder && writable != kPrivateTemp) make_private_folder(writable);
  // The same for the working folders: one that is a link is left out.
  std::erase_if(plan.writable, [](const fs::path& path) {
    std::error_code error;
    return path != kPrivateTemp && fs::exists(path, error) && fs::canonical(path, error) != path;
  });
  const std::vector<fs::path> writable = shown_writable(plan, kind_of);

  Result<Pipe> report_pipe = make_pipe();
  if (!report_pipe) return Result<ConfinedChild>::fail(report_pipe.error());

  SpawnSpec spec = agent;
  spec.program = tools.bwrap.string();
  spec.args = bwrap_options(plan, folder, kind_of);
  spec.args.insert(spec.args.end(), {"--", tools.entry.string(), "--report-fd", "3"});
  for (const fs::path& path : writable) spec.args.insert(spec.args.end(), {"--write", path.string()});
  // Its own /dev: the null device, terminals and shared memory stay writable.
  spec.args.insert(spec.args.end(), {"--devices", "/dev", "--", agent.program});
  spec.args.insert(spec.args.end(), agent.args.begin(), agent.args.end());
  spec.environment = confined_environment(agent.environment.value_or(current_environment()));
  spec.inherit = {report_pipe.value().write.get()};

  Result<ChildProcess> started = ChildProcess::spawn(spec);
  report_pipe.value().write.reset();
  if (!started) return refuse(kBwrapFailed.in(language) + started.error());
  ChildProcess& child = started.value();

  Result<std::string> report = read_until_closed(report_pipe.value().read.get(), tools.limit, 4096);
  if (!report) {
    child.kill_tree();
    return refuse(kTimedOut.in(language));
  }
  const EntryReport entry = read_entry_report(report.value());
  if (!entry.landlock_abi) {
    if (!entry.error.empty()) return refuse(kEntryFailed.in(language) + entry.error);
    // bubblewrap gave up before the entry ran: its own words say why, once it has ended.
    const auto deadline = std::chrono::steady_clock::now() + tools.limit;
    std::optional<ExitStatus> ended;
    while (!(ended = child.try_wait()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended) {
      child.kill_tree();
      return refuse(kTimedOut.in(language));
    }
    const ExitStatus status = *ended;
    std::string why;
    if (child.error()) {
      Result<std::string> said = read_until_closed(child.error().get(), tools.limit, 4096);
      if (said) why = trimmed(said.value());
    }
    if (why.empty())
      why = "bwrap ended with code " + (status.code ? std::to_string(*status.code) : "?");
    return refuse(kBwrapFailed.in(language) + why);
  }

  nlohmann::json listed = nlohmann::json::array();
  for (const fs::path& path : writable) listed.push_back(path.string());
  nlohmann::json description = {{"writable", std::move(listed)},
                                {"x11_closed", *entry.landlock_abi >= 6}};
  return Result<ConfinedChild>::ok(ConfinedChild{std::move(child), std::move(description)});
}

}  // namespace amb
