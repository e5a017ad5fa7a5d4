/*
 * Compares paths purely as text in `place_of` and follows links on disk in `real_path_text`, so
 * paths that may contain links are resolved first when their real places matter.
 */
#include "platform/fs/path_compare.h"

#include <filesystem>
#include <system_error>

namespace app_lib::platform::fs {

namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

PathPlace place_of(std::string_view path, std::string_view folder) {
  // Tested before the slashes go, since "/" becomes empty too.
  if (folder.empty() || path.empty()) return PathPlace::Outside;
  path = without_trailing_slashes(path);
  folder = without_trailing_slashes(folder);  // the root becomes empty
  if (path == folder) return PathPlace::Same;
  // Against the root, now empty, /srv is inside because its byte 0 is "/"; against /srv/Data,
  // /srv/Data2 has "2" at byte 9 and is outside.
  if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
    return PathPlace::Inside;
  return PathPlace::Outside;
}

std::string real_path_text(std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  if (!given.is_absolute()) return std::string(path);
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(given, ec);
  if (ec || real.empty()) return std::string(path);
  std::string text = real.string();
  // A folder keeps no trailing "/" but the root's.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace app_lib::platform::fs
