// Shortcut (.lnk) files: the binary shell-link format Windows writes for the
// shortcuts of the Start menu, the desktop and the Startup folder. Reading
// gives the target path the link names through its link information (the
// local base path with the common path suffix) and its argument text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::platform::shell_link {

struct Shortcut {
  std::string target;
  std::string arguments;
};

// The shortcut's target; nothing when the file cannot be read, is not a shell
// link, or names no target path.
std::optional<Shortcut> read(const std::filesystem::path& file);

}  // namespace app_lib::platform::shell_link
