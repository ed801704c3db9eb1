// The kernel's Landlock, through its system calls: writes kept to a list of folders and, from
// ABI 6, signals and abstract UNIX sockets kept inside the restricted process tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace amb {

// The Landlock ABI the kernel offers; 0 when it has none (not built in, or turned off).
int landlock_abi();

// Restricts this process and everything it starts for good: files may be created, changed,
// renamed and removed only beneath `writable`, and beneath `devices` the same except that no
// device node may be made (each opened now; a missing one is an error); from ABI 6 no signal or
// abstract-socket connection reaches a process outside. Sets no_new_privs. `abi` is
// landlock_abi()'s answer, at least 1. The error text on failure, after which nothing has been
// restricted.
std::optional<std::string> restrict_writes(const std::vector<std::string>& writable,
                                           const std::vector<std::string>& devices, int abi);

}  // namespace amb
