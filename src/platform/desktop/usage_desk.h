// What the usage counter asks of the desktop at each look (the program in
// front, how long since the last input, whether the session is locked or not
// the active one, whether the screen is off or held on) and the process table
// of its samples (processor time, memory and disk bytes per process).
//
// The program in front comes from the X11 root window's active-window and
// the window's process-id properties, the session state from the login
// manager, both through their command-line tools with a time limit. A file
// "<user root>/desktop/session" stands in for the desktop where it is
// present: lines "key=value" with the keys front_pid, idle_ms, locked, away,
// screen_off and display_held (1 for yes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::usage_desk {

struct Desk {
  std::optional<std::uint32_t> front_pid;
  std::optional<std::string> front_path;
  std::optional<std::string> front_family;
  std::string front_name;
  std::int64_t front_started = 0;  // Unix seconds
  // Milliseconds since the last input; none when the desktop does not say.
  std::optional<std::uint64_t> idle_ms;
  bool locked = false;
  bool away = false;
  bool screen_off = false;
  bool display_held = false;
};
Desk read_desk();

struct ProcessFigures {
  std::uint32_t pid = 0;
  std::int64_t started = 0;  // Unix seconds
  std::int64_t cpu_ms = 0;   // user and kernel time
  std::int64_t memory = 0;   // resident bytes
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
  // The program file: the executable, or for a Windows program run by the
  // compatibility layer the program file it runs (found through its prefix's
  // drives).
  std::optional<std::string> path;
  std::string name;
  // The owner's session: the account id here, 0 for the system's own (a
  // process of the system's services is the system's, whatever its account).
  std::optional<std::uint32_t> session;
  // The system's services the process belongs to (its unit in the system's
  // slice, without ".service"); none for another process.
  std::vector<std::string> services;
  // The package family of a packaged application: the bundle's application id
  // of a process that runs in a bundle's scope.
  std::optional<std::string> family;
};
std::vector<ProcessFigures> process_figures();

// Reads a process's control-group file ("0::/system.slice/ssh.service"): the
// services and the bundle's application id it names.
void read_cgroup(std::string_view text, ProcessFigures& into);

// The program file a Windows path names in a compatibility-layer prefix: its
// drive ("c:") as the prefix's "dosdevices" link gives it, then the rest with
// "\" as "/"; none when the path has no drive or the file is not there.
std::optional<std::string> prefix_path(std::string_view windows_path, const std::string& prefix);
// The session of this process, as process_figures gives it.
std::optional<std::uint32_t> own_session();

}  // namespace app_lib::platform::usage_desk
