// Giving a file or folder back the facts it had when it was copied away: its
// modification time and its permission bits, set on the path itself and
// never through a link.
#pragma once

#include <expected>
#include <filesystem>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::fs {

// Sets the modification time of the file or folder at `path`; the access
// time is left as it is. A link at the path is refused, never followed.
std::expected<void, IoError> set_modified(const std::filesystem::path& path, FileTime modified);

// Gives the file or folder at `path` exactly these permission bits (0777 at
// most, no set-id or sticky bit), the process's mask not applying. A link at
// the path is refused, never followed.
std::expected<void, IoError> set_permissions_of(const std::filesystem::path& path, unsigned bits);

}  // namespace app_lib::platform::fs
