// The usage page's commands that sit between the page, the local database and
// the usage counter: `usage_start` (count from now on), `usage_stop` (count no
// more, keeping what was counted), `usage_status`, `usage_delete` (stop and
// forget everything counted), `usage_report` (the figures of a period) and
// `usage_battery` (which apps used the battery in a period, as the protection
// service reads it from the system's record of battery use, where the system
// keeps one).
//
// The counting itself, the usage status, the report's assembly and the naming
// of apps are the usage counter's; the commands reach it through UsageCounter,
// which the set-up registers as managed state (`usage`). Until it does, the
// commands answer that they are not available yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/shell_answers.h"
#include "base/records/usage_report.h"
#include "engine/usage/report_parts.h"
#include "store/db/usage.h"

namespace app_lib::commands::usage {

ipc::Answer usage_start(ipc::Invoke& call);
ipc::Answer usage_stop(ipc::Invoke& call);
ipc::Answer usage_status(ipc::Invoke& call);
ipc::Answer usage_delete(ipc::Invoke& call);
ipc::Answer usage_report(ipc::Invoke& call);
// A failed request to the service is no failure: it is logged at info level
// and the answer holds no figures and the reason kNoBatteryFigures.
ipc::Answer usage_battery(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::usage
