/*
 * Maps the text of a path onto the file system of this computer. host_path does the mapping and
 * path_exists asks the file system about its result, while drive_exists looks only at the drive
 * letter and ignores the rest of the path.
 */
#include "engine/watching/host_paths.h"

#include <system_error>

#include "platform/fs/drives.h"

namespace app_lib::engine::watching {
namespace {

bool is_drive_path(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

std::optional<std::filesystem::path> host_path(std::string_view path) {
  if (!is_drive_path(path)) {
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(std::string(path));
  }
  auto root = platform::drive_root(path[0]);
  if (!root) return std::nullopt;
  std::filesystem::path out = *root;
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") {
      // A ".." at the drive's root stays there: "C:\..\b" gives the root plus "b" and does not
      // climb out of the drive's folder.
      if (part == "..") {
        if (out != *root) out = out.parent_path();
      } else {
        out /= std::string(part);
      }
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  return out;
}

bool path_exists(std::string_view path) {
  auto host = host_path(path);
  if (!host) return false;
  std::error_code ec;
  return std::filesystem::exists(*host, ec);
}

bool drive_exists(std::string_view path) {
  if (!is_drive_path(path)) return false;
  auto root = platform::drive_root(path[0]);
  std::error_code ec;
  return root && std::filesystem::is_directory(*root, ec);
}

}  // namespace app_lib::engine::watching
