// Where the program lives (its own executable's folder), the system's own
// trees, the service's private folders in the machine data folder, and the
// person's folders the duplicate finder starts with.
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
// The administrator's own trees below the system's (/usr/local), which no
// package owns: their files are judged, quarantined and excluded like any
// other; only the deletion guards, holding all of /usr, still keep them.
std::vector<std::string> administrator_trees();

}  // namespace platform

namespace paths {

// The machine's data folder joined with `name`, made the service's private
// folder (make_private_folder: for root alone; a folder of that name that it
// did not make is moved aside); that routine's error text, or "this computer
// has no machine data folder", as the error.
std::expected<std::filesystem::path, std::string> program_data(std::string_view name);

}  // namespace paths

namespace known_folders {

// The person's Desktop, Documents, Downloads, Pictures, Videos and Music
// folders, in that order, as the system names them; a folder it does not name
// is left out. The duplicate finder starts from them.
std::vector<std::filesystem::path> user_folders();

}  // namespace known_folders

}  // namespace app_lib
