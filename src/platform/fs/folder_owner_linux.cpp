/*
 * One lstat supplies both kind and owner, so a link to a folder never yields its target's owner.
 */
#include "platform/fs/folder_owner.h"

#include <sys/stat.h>

namespace app_lib::platform {

std::optional<std::uint32_t> real_folder_owner(const std::filesystem::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return std::nullopt;
  return static_cast<std::uint32_t>(facts.st_uid);
}

}  // namespace app_lib::platform
