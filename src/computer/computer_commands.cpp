#include "computer/computer_commands.h"

#include "computer/computer_host.h"
#include "computer/computer_texts.h"
#include "computer/drop_registry.h"
#include "computer/file_intake.h"
#include "computer/wire.h"
#include "core/caller.h"
#include "core/utf8.h"
#include "core/window_labels.h"

namespace amb {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool from_computer(const BridgeCall& call) { return window_check(call.caller, kComputerLabel); }

UiLanguage language_of(Shell& shell) { return ui_language(shell.preferred_language()); }

const std::string& text_arg(const BridgeCall& call, const char* key) {
  return call.args.at(key).get_ref<const std::string&>();
}

void state(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->resolve(nullptr);
  const std::vector<std::string> folders = host.folders().read();
  AgentTable::View view = host.table().view(folders, text_or_null(call.args, "folder"));
  ordered_json listed = ordered_json::array();
  for (const FolderState& folder : view.folders)
    listed.push_back({{"path", folder.path},
                      {"running", folder.running},
                      {"busy", folder.busy},
                      {"waiting", folder.waiting},
                      {"confined", host.launcher().confines(folder.path)}});
  ordered_json log = ordered_json::array();
  for (json& message : view.log) log.push_back(ordered_json(std::move(message)));
  ordered_json answer;
  answer["german"] = language_of(host.shell()) == UiLanguage::german;
  answer["platform"] = "linux";
  answer["folders"] = std::move(listed);
  answer["log"] = std::move(log);
  call.reply->resolve(std::move(answer));
}

void start(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  // The probe and the start take a while, and a node that hangs must not hang the windows: the
  // call is answered from the runtime once they are done.
  host.context().run_async([&host, folder = text_arg(call, "folder"),
                            restart = call.args.at("restart").get<bool>(),
                            language = language_of(host.shell()), reply = call.reply] {
    Result<bool> started = host.launcher().start(folder, restart, language);
    if (started)
      reply->resolve(started.value());
    else
      reply->reject(started.error());
  });
}

void stop(ComputerHost& host, const BridgeCall& call) {
  if (from_computer(call)) host.table().remove(text_arg(call, "folder"));
  call.reply->resolve(nullptr);
}

void send(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  Result<std::string> line = encode_outgoing(call.args.at("msg"));
  if (!line) return call.reply->reject(line.error());
  if (auto error = send_line(host.table(), text_arg(call, "folder"), line.value()))
    return call.reply->reject(*error);
  call.reply->resolve(nullptr);
}

void add_folder(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  const UiLanguage language = language_of(host.shell());
  host.shell().choose_folder(
      kComputerLabel, [&host, language, reply = call.reply](Shell::FolderChoice choice) {
        if (!choice) return reply->reject(choice.error());
        if (!choice.value()) return reply->resolve(nullptr);
        Result<std::string> added = host.folders().add(*choice.value(), language);
        if (!added) return reply->reject(added.error());
        reply->resolve(added.value());
      });
}

void remove_folder(ComputerHost& host, const BridgeCall& call) {
  if (from_computer(call)) {
    const std::string& folder = text_arg(call, "folder");
    host.folders().remove(folder);
    host.table().remove(folder);
    // Listed again later, the folder starts confined like any new one.
    if (!host.confinement().confined(folder)) host.confinement().set_confined(folder, true);
  }
  call.reply->resolve(nullptr);
}

void set_confined(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  const std::string& folder = text_arg(call, "folder");
  if (!host.folders().contains(folder))
    return call.reply->reject(std::string(computer_text::kUnknownFolder));
  if (auto error = host.confinement().set_confined(folder, call.args.at("confined").get<bool>()))
    return call.reply->reject(*error);
  call.reply->resolve(nullptr);
}

void reveal(ComputerHost& host, const BridgeCall& call) {
  if (from_computer(call)) {
    const std::string& folder = text_arg(call, "folder");
    if (host.folders().contains(folder)) host.shell().reveal_in_file_manager(folder);
  }
  call.reply->resolve(nullptr);
}

void read_dropped(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  const auto path = host.drops().find(text_arg(call, "path"));
  if (!path) return call.reply->reject(std::string(intake_text::kNotDropped));
  if (!is_valid_utf8(path->native()))
    return call.reply->reject(computer_text::kFileNameNotText.in(language_of(host.shell())));
  Result<IntakeRead> read = read_for_intake(*path);
  if (!read) return call.reply->reject(read.error());
  ordered_json answer;
  answer["kind"] = std::move(read.value().kind);
  answer["data"] = std::move(read.value().data);
  call.reply->resolve(std::move(answer));
}

void add_dropped_folder(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  const auto path = host.drops().find(text_arg(call, "path"));
  if (!path) return call.reply->reject(std::string(intake_text::kNotDropped));
  std::error_code error;
  if (!std::filesystem::is_directory(*path, error))
    return call.reply->reject(std::string(intake_text::kNotAFolder));
  Result<std::string> added = host.folders().add(*path, language_of(host.shell()));
  if (!added) return call.reply->reject(added.error());
  call.reply->resolve(added.value());
}

void pick_files(ComputerHost& host, const BridgeCall& call) {
  if (!from_computer(call)) return call.reply->reject(std::string(computer_text::kNotAllowed));
  host.shell().choose_files(
      kComputerLabel, [&host, reply = call.reply](std::vector<std::string> chosen) {
        // A cancelled dialog hands nothing over and leaves the last batch as it was.
        if (chosen.empty()) return reply->resolve(ordered_json::array());
        const std::vector<std::filesystem::path> batch(chosen.begin(), chosen.end());
        reply->resolve(describe_batch(host.drops().replace(batch)));
      });
}

// The web pages the workspace page may open in the browser; anything else opens nothing.
std::optional<std::string> page_address(std::string_view what, const std::string& service) {
  if (what == "billing") return service + "/billing";
  if (what == "keys") return service + "/developers";
  if (what == "node") return "https://nodejs.org/en/download";
  return std::nullopt;
}

void open_page(ComputerHost& host, const BridgeCall& call) {
  if (from_computer(call)) {
    if (auto address = page_address(text_arg(call, "what"), host.context().service_origin))
      host.shell().open_external(*address);
  }
  call.reply->resolve(nullptr);
}

}  // namespace

void register_computer_commands(Dispatcher& dispatcher, ComputerHost& host) {
  auto handler = [&host](void (*fn)(ComputerHost&, const BridgeCall&)) {
    return [&host, fn](const BridgeCall& call) { fn(host, call); };
  };
  const ArgSpec folder{"folder", ArgType::text};
  dispatcher.add({"computer_state", {{"folder", ArgType::text_or_null}}, handler(state)});
  dispatcher.add({"computer_start", {folder, {"restart", ArgType::boolean}}, handler(start)});
  dispatcher.add({"computer_stop", {folder}, handler(stop)});
  dispatcher.add({"computer_send", {folder, {"msg", ArgType::any}}, handler(send)});
  dispatcher.add({"computer_add_folder", {}, handler(add_folder)});
  dispatcher.add({"computer_remove_folder", {folder}, handler(remove_folder)});
  dispatcher.add({"computer_reveal", {folder}, handler(reveal)});
  dispatcher.add({"computer_set_confined",
                  {folder, {"confined", ArgType::boolean}},
                  handler(set_confined)});
  const ArgSpec path{"path", ArgType::text};
  dispatcher.add({"computer_pick_files", {}, handler(pick_files)});
  dispatcher.add({"computer_read_dropped", {path}, handler(read_dropped)});
  dispatcher.add({"computer_add_dropped_folder", {path}, handler(add_dropped_folder)});
  dispatcher.add({"computer_open", {{"what", ArgType::text}}, handler(open_page)});
}

}  // namespace amb
