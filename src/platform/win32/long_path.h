// The path GetFinalPathNameByHandleW answers, as people write it: without the "\\?\" that marks
// a long path, and a network share's "\\?\UNC\server\share" as "\\server\share" (taking the
// prefix away alone would leave "UNC\server\share", a relative path that names nothing).
#pragma once

#include <string>
#include <string_view>

namespace amb::win32 {

std::string without_long_path_prefix(std::string_view path);

}  // namespace amb::win32
