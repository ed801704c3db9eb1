/*
 * Turns the shell's drag events into scripts run in the Computer page. file_drag picks a handler
 * by stage, and the handler builds a script and passes it to eval. Each script checks that the
 * page's hook exists before calling it, so nothing happens on a page that has not set it.
 */
#include "computer/drop_hooks.h"

#include "core/window_labels.h"

namespace amb {

std::string drag_enter_script(std::size_t count) {
  return "window.__ambDrag&&window.__ambDrag(true," + std::to_string(count) + ")";
}

std::string drag_leave_script() { return "window.__ambDrag&&window.__ambDrag(false,0)"; }

std::optional<std::string> drop_script(const nlohmann::ordered_json& items) {
  std::string json;
  try {
    // By default dump throws on a string that is not UTF-8; files_dropped then runs no script.
    json = items.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return drag_leave_script() + ";window.__ambDrop&&window.__ambDrop(" + json + ")";
}

void drag_entered(Shell& shell, std::size_t count) {
  shell.eval(kComputerLabel, drag_enter_script(count));
}

void drag_left(Shell& shell) { shell.eval(kComputerLabel, drag_leave_script()); }

void files_dropped(Shell& shell, DropRegistry& registry, std::vector<std::filesystem::path> paths) {
  // The registry is filled before the page hears of the items, and only the paths it kept are
  // described: of 50 dropped, at most 40.
  const nlohmann::ordered_json items = describe_batch(registry.replace(std::move(paths)));
  if (auto script = drop_script(items)) shell.eval(kComputerLabel, *script);
}

void file_drag(Shell& shell, DropRegistry& registry, const FileDrag& drag) {
  switch (drag.stage) {
    case FileDragStage::entered:
      drag_entered(shell, drag.paths.size());
      break;
    case FileDragStage::left:
      drag_left(shell);
      break;
    case FileDragStage::dropped:
      files_dropped(shell, registry, {drag.paths.begin(), drag.paths.end()});
      break;
  }
}

}  // namespace amb
