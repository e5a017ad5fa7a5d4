// The small commands the dashboard polls (the protection counters, the
// program's version, the processor, memory and system-drive figures, the
// recent-activity feed) and the two security-check commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/router.h"
#include "base/records/record.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/state.h"
#include "engine/system_stats.h"
#include "platform/devices/system_info.h"

namespace app_lib::commands::system {

// The command bodies, run on the blocking pool by the router.
ipc::Answer get_app_stats(ipc::Invoke& call);
ipc::Answer get_system_health(ipc::Invoke& call);
ipc::Answer get_activity_log(ipc::Invoke& call);
// The names this computer gives the places the window's texts name.
ipc::Answer get_place_names(ipc::Invoke& call);
ipc::Answer check_vulnerabilities(ipc::Invoke& call);
ipc::Answer fix_vulnerability(ipc::Invoke& call);

// Adds get_app_stats, get_app_version, get_place_names, get_system_health, get_activity_log,
// check_vulnerabilities and fix_vulnerability.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::system

