// A check the system runs on a schedule as its own account: shortly after
// every start-up and then every minute, one program run with its arguments
// and environment. Here a pair of systemd units, "<name>.service" (one run,
// ended after 60 seconds) and "<name>.timer" (15 seconds after the start-up,
// then a minute after each run), enabled by the timers target's wants link.
// The units go to CORVANTIS_SYSTEMD_UNIT_DIR, else /etc/systemd/system (kept
// across a restart); the system's service manager is told only about that
// folder, and only where it runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::platform::scheduled_check {

struct ScheduledCheck {
  std::string name;
  std::string description;
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// The folder the units are written to.
std::filesystem::path unit_folder();
// Writes (or replaces) the check's units, each whole, and starts its timer.
std::expected<void, std::string> install(const ScheduledCheck& check);
// Stops the timer and removes the units; nothing to remove is no failure.
std::expected<void, std::string> remove(std::string_view name);
// Whether both units and the wants link are in place.
bool installed(std::string_view name);

// The units' texts.
std::string service_unit(const ScheduledCheck& check);
std::string timer_unit(const ScheduledCheck& check);

}  // namespace app_lib::platform::scheduled_check
