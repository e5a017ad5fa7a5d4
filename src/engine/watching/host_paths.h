// Windows paths of the checked settings ("C:\Program Files\Tool\tool.exe")
// looked up on this computer: a drive path is found under the folder that the
// platform gives for its drive; any other path is taken as it stands.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace app_lib::engine::watching {

// The host path of a Windows drive path, or of a host path; none for a drive
// the computer does not have.
std::optional<std::filesystem::path> host_path(std::string_view path);
// Whether the file system knows the path (file or folder); any failure counts
// as not there.
bool path_exists(std::string_view path);
// Whether the root of a drive path's drive exists.
bool drive_exists(std::string_view path);

}  // namespace app_lib::engine::watching
