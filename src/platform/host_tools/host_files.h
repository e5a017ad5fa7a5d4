// Where the tools read this computer's own settings files: below the root
// named by CORVANTIS_HOST_ROOT (a fixture tree in tests), else the real ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::host_tools {

// The file `absolute` ("/etc/passwd") as this computer's tools read it.
std::filesystem::path host_file(std::string_view absolute);

// The text of a settings file of at most 1 MiB; none when it is missing,
// unreadable or larger.
std::optional<std::string> host_text(std::string_view absolute);

// The elevation sentence the Windows tools print for a change that needs an
// administrator, with its line end.
inline constexpr std::string_view kNeedsElevation =
    "The requested operation requires elevation (Run as administrator).\n";

}  // namespace app_lib::platform::host_tools
