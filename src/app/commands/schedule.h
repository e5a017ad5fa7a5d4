// The schedule page's two commands: `get_scan_schedule` shows the scheduled
// scan with its next run, `set_scan_schedule` checks and stores a new one. While
// the protection service is up both are the service's work, asked over the
// link; otherwise the app does it on its own database. Both may wait (for the
// service or the database), so they run on the blocking pool.
#pragma once

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::schedule {

// No arguments; answers a ScheduleView object.
ipc::Answer get_scan_schedule(ipc::Invoke& call);
// Argument `config`, a ScheduleConfig; answers null.
ipc::Answer set_scan_schedule(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::schedule
