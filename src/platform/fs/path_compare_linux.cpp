#include "platform/fs/path_compare.h"

namespace app_lib::platform::fs {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

PathPlace place_of(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.empty()) return PathPlace::Outside;
  path = without_trailing_slashes(path);
  folder = without_trailing_slashes(folder);  // the root becomes empty
  if (path == folder) return PathPlace::Same;
  if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
    return PathPlace::Inside;
  return PathPlace::Outside;
}

}  // namespace app_lib::platform::fs
