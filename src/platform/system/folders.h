// Where the program lives (its own executable's folder), the system's own
// trees, and the person's folders the duplicate finder starts with.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// The folder of the running executable; nothing when its path cannot be read or
// has no parent.
std::optional<std::filesystem::path> exe_folder();

namespace platform {

// The trees of the system itself, which the package manager owns: /usr, /bin,
// /sbin, the /lib folders and /boot. Their files are the system's: the file
// tools never delete there, quarantine never moves them, a scan leaves them
// to the hash look-up, and none of them can be excluded.
std::vector<std::string> system_trees();
// The system's configuration (/etc): the deletion guards of the file tools
// hold it too, while scans still judge its files by every rule.
std::vector<std::string> config_trees();

}  // namespace platform

namespace engine::files {

struct DuplicateFolder {
  std::filesystem::path path;
  bool included = true;
};

// Desktop, Documents, Downloads, Pictures, Videos and Music, in that order; a
// folder the system cannot name is left out; each is marked included.
std::vector<DuplicateFolder> default_duplicate_folders();

}  // namespace engine::files

}  // namespace app_lib
