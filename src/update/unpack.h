// Unpacks a release archive (a gzip-compressed tar archive) with libarchive, in this process:
// no tar program from PATH and nothing from the user's environment (TAR_OPTIONS) takes part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace amb {

// Unpacks `archive` into the existing, empty folder `into`. Only regular files, folders, links
// that stay inside `into` and hard links to files unpacked before are accepted; an absolute
// name, a ".." component, a link that leads out (also through other links), a device, a fifo
// or any other entry fails the whole unpacking. Owners, ACLs, extended attributes and set-id
// bits are never restored. nullopt on success, else why it failed; what was unpacked so far
// stays for the caller to remove.
std::optional<std::string> unpack_release(const std::filesystem::path& archive,
                                          const std::filesystem::path& into);

}  // namespace amb
