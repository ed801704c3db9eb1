#include "computer/confinement_plan.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace amb {
namespace {

namespace fs = std::filesystem;

fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
  return out;
}

// A base folder of the XDG rules: the variable when it holds an absolute path (relative values
// are ignored, as the rules say), else the fallback under the home.
fs::path xdg_base(const ConfinementInputs& in, std::string_view variable, const char* fallback) {
  if (auto value = in.env(variable); value && !value->empty() && (*value)[0] == '/')
    return normal(*value);
  return normal(in.home / fallback);
}

void add_unique(std::vector<fs::path>& list, const fs::path& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

bool within_any(const fs::path& path, const std::vector<fs::path>& bases) {
  return std::any_of(bases.begin(), bases.end(),
                     [&](const fs::path& base) { return is_within(path, base); });
}

std::size_t depth(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

struct Refusal {
  std::string_view english;
  std::string_view german;
};

constexpr Refusal kHoldsHome = {
    "This folder is your home folder or holds it. Kept inside it, the agent could still change "
    "everything you keep there. Please pick a project folder.",
    "Dieser Ordner ist Ihr persönlicher Ordner oder enthält ihn. Auch darin gehalten könnte der "
    "Agent alles ändern, was Sie dort haben. Bitte einen Projektordner wählen."};
constexpr Refusal kHoldsShared = {
    "This folder holds the system's shared temporary or runtime folder, ",
    "Dieser Ordner enthält den gemeinsamen temporären oder Laufzeit-Ordner des Systems, "};
constexpr Refusal kHomeShared = {
    "Your home folder is a shared place, which agents cannot be kept apart from: ",
    "Ihr persönlicher Ordner ist ein gemeinsamer Ort, von dem Agenten nicht getrennt werden "
    "können: "};
constexpr Refusal kHoldsHidden = {
    "This folder holds, deeper inside, a place kept hidden from agents (keys, passwords or this "
    "program's own settings), which an agent could move aside and replace: ",
    "Dieser Ordner enthält tiefer darin einen Ort, der vor Agenten verborgen bleibt (Schlüssel, "
    "Passwörter oder die Einstellungen dieses Programms) und den ein Agent beiseiteschieben und "
    "ersetzen könnte: "};
constexpr Refusal kInsideHidden = {
    "This folder lies in a place kept hidden from agents, because it holds keys, passwords or "
    "this program's own settings: ",
    "Dieser Ordner liegt an einem Ort, der vor Agenten verborgen bleibt, weil er Schlüssel, "
    "Passwörter oder die Einstellungen dieses Programms enthält: "};

std::string text(const Refusal& refusal, UiLanguage language) {
  return std::string(language == UiLanguage::german ? refusal.german : refusal.english);
}

}  // namespace

bool is_within(const fs::path& path, const fs::path& base) {
  auto [base_end, path_at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

namespace {

// An absolute path named by the variable `name`, if it names one.
std::optional<fs::path> absolute_variable(const ConfinementInputs& in, std::string_view name) {
  auto value = in.env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return normal(*value);
}

// True when `folder` could not be given to the agent whole: it holds the home, a covered place,
// or a hidden place two or more levels down (the agent could rename the folder between, put its
// own in its place and have this program read it).
std::optional<fs::path> holds_too_much(const fs::path& folder, const fs::path& home,
                                       const ConfinementPlan& plan) {
  if (is_within(home, folder)) return home;
  for (const fs::path& place : plan.covered)
    if (is_within(place, folder)) return place;
  for (const auto* list : {&plan.hidden_folders, &plan.hidden_files})
    for (const fs::path& place : *list)
      if (is_within(place, folder) && depth(place) >= depth(folder) + 2) return place;
  return std::nullopt;
}

}  // namespace

Result<ConfinementPlan> confinement_plan(const ConfinementInputs& in, UiLanguage language) {
  using Answer = Result<ConfinementPlan>;
  const fs::path home = normal(in.home);
  const fs::path project = normal(in.project);
  const fs::path cache = xdg_base(in, "XDG_CACHE_HOME", ".cache");
  const fs::path config = xdg_base(in, "XDG_CONFIG_HOME", ".config");
  const fs::path data = xdg_base(in, "XDG_DATA_HOME", ".local/share");
  const fs::path state = xdg_base(in, "XDG_STATE_HOME", ".local/state");

  ConfinementPlan plan;
  add_unique(plan.covered, kPrivateTemp);
  add_unique(plan.covered, fs::path("/run/user") / std::to_string(in.uid));
  if (auto runtime = absolute_variable(in, "XDG_RUNTIME_DIR")) add_unique(plan.covered, *runtime);
  add_unique(plan.covered, "/run/dbus");

  // The secrets under the home, and under the user database's home where it differs (ssh reads
  // that one). Programs read configuration from the XDG folder and, some of them, from ~/.config
  // whatever the variable says: both are hidden where they differ.
  std::vector<fs::path> homes = {home};
  if (!in.account_home.empty()) add_unique(homes, normal(in.account_home));
  std::vector<fs::path> configs = {config};
  std::vector<fs::path> datas = {data};
  for (const fs::path& base : homes) {
    add_unique(configs, base / ".config");
    add_unique(datas, base / ".local/share");
    for (const char* name : {".ssh", ".gnupg", ".password-store", ".aws", ".azure", ".kube",
                             ".docker", ".mozilla"})
      add_unique(plan.hidden_folders, base / name);
    for (const char* name : {".netrc", ".git-credentials", ".Xauthority"})
      add_unique(plan.hidden_files, base / name);
  }
  for (const fs::path& folder : configs)
    for (const char* name : {"gcloud", "chromium", "google-chrome", "BraveSoftware"})
      add_unique(plan.hidden_folders, folder / name);
  for (const fs::path& folder : datas) add_unique(plan.hidden_folders, folder / "keyrings");
  for (const fs::path& own : in.own_state) add_unique(plan.hidden_folders, normal(own));
  // The same secrets where their programs were told to keep them instead.
  for (const char* name : {"GNUPGHOME", "PASSWORD_STORE_DIR", "DOCKER_CONFIG", "CLOUDSDK_CONFIG"})
    if (auto moved = absolute_variable(in, name)) add_unique(plan.hidden_folders, *moved);
  for (const char* name : {"XAUTHORITY", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"})
    if (auto moved = absolute_variable(in, name)) add_unique(plan.hidden_files, *moved);
  if (auto kubeconfig = in.env("KUBECONFIG")) {
    std::string_view rest = *kubeconfig;
    while (!rest.empty()) {
      const std::string_view entry = rest.substr(0, rest.find(':'));
      if (!entry.empty() && entry.front() == '/') add_unique(plan.hidden_files, normal(std::string(entry)));
      rest = entry.size() < rest.size() ? rest.substr(entry.size() + 1) : std::string_view();
    }
  }
  // Sockets of system services that would run a command outside for whoever reaches them.
  for (const char* socket : {"/run/docker.sock", "/run/podman/podman.sock",
                             "/run/containerd/containerd.sock", "/run/systemd/private"})
    add_unique(plan.hidden_files, socket);
  add_unique(plan.hidden_folders, "/run/libvirt");

  // A home that is itself a shared place (HOME=/tmp), or holds the shared /tmp (HOME=/), has
  // nothing of its own to keep apart. (A runtime folder inside the home is covered after it.)
  for (const fs::path& place : plan.covered)
    if (home == place || (place == kPrivateTemp && is_within(place, home)))
      return Answer::fail(text(kHomeShared, language) + place.string() + ".");
  // A folder that holds the home (or is it) would keep nothing apart; one that holds a covered
  // place would bring the desktop's sockets back into view.
  if (is_within(home, project)) return Answer::fail(text(kHoldsHome, language));
  if (auto held = holds_too_much(project, home, plan)) {
    bool covered = std::find(plan.covered.begin(), plan.covered.end(), *held) != plan.covered.end();
    return Answer::fail(text(covered ? kHoldsShared : kHoldsHidden, language) + held->string() + ".");
  }
  for (const auto* list : {&plan.hidden_folders, &plan.hidden_files})
    for (const fs::path& place : *list)
      if (is_within(project, place))
        return Answer::fail(text(kInsideHidden, language) + place.string());

  // The working folders, unless a variable moved one where it would hold too much
  // (XDG_CACHE_HOME=$HOME) or into a hidden place.
  std::vector<fs::path> writable = {project, kPrivateTemp, cache, home / ".npm",
                                    home / ".ambrisa"};
  for (const fs::path& base : {config, data, state}) writable.push_back(base / "ambrisa");
  for (const fs::path& folder : writable) {
    if (folder != project && folder != kPrivateTemp && holds_too_much(folder, home, plan)) continue;
    if (!within_any(folder, plan.hidden_folders)) add_unique(plan.writable, folder);
  }

  // The private /tmp shows nothing of the shared one; the other writable folders are bound in
  // whole, with what lies in them. A home below a covered place (/tmp on some test machines) is
  // shown again read-only like any home, and so are the folders of what the agent runs where a
  // covered or hidden place would keep them from it (an update installed in the data folder) -
  // never a covered place itself or a folder holding one.
  std::vector<fs::path> bound = plan.writable;
  std::erase(bound, fs::path(kPrivateTemp));
  std::vector<fs::path> shown = {home};
  for (const fs::path& program : in.programs) shown.push_back(normal(program));
  for (const fs::path& folder : shown) {
    const bool kept_from_view =
        within_any(folder, plan.covered) || within_any(folder, plan.hidden_folders);
    // Other covered places inside a shown folder are covered again after it; the shared /tmp
    // would not be.
    const bool holds_covered =
        is_within(kPrivateTemp, folder) ||
        std::find(plan.covered.begin(), plan.covered.end(), folder) != plan.covered.end();
    if (kept_from_view && !holds_covered && !within_any(folder, bound) &&
        !within_any(folder, plan.revealed))
      add_unique(plan.revealed, folder);
  }
  return Answer::ok(std::move(plan));
}

std::vector<fs::path> shown_writable(const ConfinementPlan& plan, const PathKindOf& kind_of) {
  std::vector<fs::path> shown;
  for (const fs::path& folder : plan.writable)
    if (folder == kPrivateTemp || kind_of(folder) == PathKind::folder) shown.push_back(folder);
  return shown;
}

std::vector<std::string> bwrap_options(const ConfinementPlan& plan, const fs::path& project,
                                       const PathKindOf& kind_of) {
  std::vector<std::string> out = {"--die-with-parent", "--new-session", "--unshare-pid",
                                  "--unshare-ipc", "--cap-drop", "ALL",
                                  "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                  "--tmpfs", kPrivateTemp};
  auto add = [&out](std::initializer_list<std::string> words) {
    out.insert(out.end(), words.begin(), words.end());
  };
  // Made read-only at the very end: a mount inside one of them needs its mount point made first.
  std::vector<std::string> read_only;

  // Binds and the other covered places, each after whatever holds it: a runtime folder inside a
  // home shown again is covered after the home's bind, a project inside a runtime folder is
  // bound after the cover.
  enum class Mount { writable, shown, covered };
  struct Step {
    fs::path path;
    Mount mount;
  };
  std::vector<Step> steps;
  for (const fs::path& folder : shown_writable(plan, kind_of))
    if (folder != kPrivateTemp) steps.push_back({folder, Mount::writable});
  std::vector<fs::path> shown_late;  // programs inside hidden places: shown after the hiding
  for (const fs::path& folder : plan.revealed) {
    if (kind_of(folder) != PathKind::folder) continue;
    if (within_any(folder, plan.hidden_folders))
      shown_late.push_back(folder);
    else
      steps.push_back({folder, Mount::shown});
  }
  std::vector<fs::path> bound;
  for (const Step& step : steps) bound.push_back(step.path);
  // What the view shows of the host: nothing below a covered place but what is bound there.
  std::vector<fs::path> covering = {kPrivateTemp};
  for (const fs::path& place : plan.covered)
    if (place != kPrivateTemp && kind_of(place) == PathKind::folder) covering.push_back(place);
  auto visible = [&](const fs::path& place) {
    return !within_any(place, covering) || within_any(place, bound);
  };
  for (const fs::path& place : plan.covered)
    if (place != kPrivateTemp && kind_of(place) == PathKind::folder) {
      std::vector<fs::path> others;
      for (const fs::path& c : covering)
        if (c != place) others.push_back(c);
      if (!within_any(place, others) || within_any(place, bound)) steps.push_back({place, Mount::covered});
    }
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Step& a, const Step& b) { return depth(a.path) < depth(b.path); });
  for (const Step& step : steps) {
    const std::string path = step.path.string();
    if (step.mount == Mount::covered) {
      add({"--tmpfs", path});
      read_only.push_back(path);
    } else {
      add({step.mount == Mount::writable ? "--bind" : "--ro-bind", path, path});
    }
  }

  // Hidden after the binds, so that no bind brings a hidden place back.
  for (const fs::path& folder : plan.hidden_folders)
    if (kind_of(folder) == PathKind::folder && visible(folder)) {
      add({"--tmpfs", folder.string()});
      read_only.push_back(folder.string());
    }
  for (const fs::path& file : plan.hidden_files)
    if (kind_of(file) == PathKind::other && visible(file))
      add({"--ro-bind", "/dev/null", file.string()});
  for (const fs::path& folder : shown_late) add({"--ro-bind", folder.string(), folder.string()});
  for (const std::string& path : read_only) add({"--remount-ro", path});
  add({"--chdir", project.string()});
  return out;
}

std::vector<std::string> confined_environment(std::vector<std::string> base) {
  static constexpr std::string_view kDropped[] = {
      "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
      "DBUS_SYSTEM_BUS_ADDRESS", "XAUTHORITY", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "SESSION_MANAGER",
      "TMPDIR"};
  std::erase_if(base, [](const std::string& entry) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return std::find(std::begin(kDropped), std::end(kDropped), name) != std::end(kDropped);
  });
  base.push_back(std::string("TMPDIR=") + kPrivateTemp);
  return base;
}

}  // namespace amb
