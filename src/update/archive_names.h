// Which names and links of a release archive may be unpacked into a version folder: only
// relative names that stay inside it, and links whose target stays inside it too.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace amb {

// The entry name `name` as a plain relative path inside the version folder: "." and empty
// components dropped ("./resources//cli/" -> "resources/cli"); "" for the folder itself.
// Fails on an absolute name or a ".." component, with the error's text.
Result<std::string> release_entry_name(std::string_view name);

// Whether the symbolic link `link` (a name from release_entry_name) with the target `target`,
// read as a path from the link's folder, names something inside the version folder: a relative
// target whose ".." never climbs above it. Only the text is read; a target that goes through
// another link is checked on disk once everything is unpacked.
bool link_stays_inside(std::string_view link, std::string_view target);

}  // namespace amb
