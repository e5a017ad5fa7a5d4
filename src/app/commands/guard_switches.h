// The app's guards (USB guard, camera and microphone guard, process monitor)
// behind the protection switches: each guard is a monitor of the protection
// status, started and stopped by its switch as the real-time watcher is.
#pragma once

#include "app/app.h"
#include "app/commands/guards_monitors.h"

namespace app_lib::commands::guards {

// Adds the guards to the app's monitors and applies the switches to them.
void plug_into_switches(App& app, const GuardMonitors& monitors);

}  // namespace app_lib::commands::guards
