// The person's systemd user units that start at sign-in: the units wanted by
// default.target in the person's unit folder ($XDG_CONFIG_HOME/systemd/user,
// beside the program's configuration folder) and in the system's
// (/etc/systemd/user, /usr/lib/systemd/user, read below CORVANTIS_HOST_ROOT
// when that is set), and the person's own units that their [Install] section
// would have default.target want (so one switched off stays listed).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::desktop_entries {

struct UserUnit {
  std::string name;            // "sync.service"
  std::filesystem::path file;  // the unit file; empty when none is found
  std::string description;     // Description= of [Unit]
  std::string exec_start;      // the first ExecStart= of [Service], its prefix signs dropped
  bool enabled = false;        // default.target wants it
  bool for_everyone = false;   // a system folder's default.target wants it
};

// The person's unit folder, then the system's.
std::vector<std::filesystem::path> unit_folders();

// The person's units first, then the system's, each in name order.
std::vector<UserUnit> sign_in_units();

// Switches the person's unit: with `systemctl --user enable/disable` when the
// person's user manager runs and reads this unit folder, else by making or
// removing the link in default.target.wants. A unit wanted for everyone is
// not switched.
std::expected<void, std::string> switch_unit(const UserUnit& unit, bool on);

// The program of an ExecStart line: its first word, unquoted.
std::string exec_start_program(std::string_view exec_start);

}  // namespace app_lib::platform::desktop_entries
