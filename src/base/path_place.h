// Where one path lies against a folder, as the host's file system tells paths
// apart. The rules above the platform take the comparison as a parameter; the
// platform layer gives the host's own (platform/fs/path_compare.h).
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

enum class PathPlace { Outside, Same, Inside };

// `path` against `folder`: the folder itself, below it, or neither.
using PathCompare = PathPlace (*)(std::string_view path, std::string_view folder);

// The path with the links along it followed (platform/fs/path_compare.h).
using PathResolve = std::string (*)(std::string_view path);

}  // namespace app_lib
