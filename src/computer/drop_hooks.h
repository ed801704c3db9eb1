// What the Computer window's page hears of files dragged onto it: the drag hook while they hover,
// and on a drop the new batch's items (the batch replaces the drop registry first).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "computer/drop_registry.h"
#include "platform/shell.h"

namespace amb {

std::string drag_enter_script(std::size_t count);
std::string drag_leave_script();
// Ends the drag and hands over the items; nullopt when they cannot be written as JSON.
std::optional<std::string> drop_script(const nlohmann::ordered_json& items);

// Files dragged into the window (`count` paths), out again, or dropped there.
void drag_entered(Shell& shell, std::size_t count);
void drag_left(Shell& shell);
void files_dropped(Shell& shell, DropRegistry& registry, std::vector<std::filesystem::path> paths);
// One of the above, as the shell reports it for the Computer window.
void file_drag(Shell& shell, DropRegistry& registry, const FileDrag& drag);

}  // namespace amb
