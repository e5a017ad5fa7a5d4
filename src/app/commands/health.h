// The health page's commands: `get_device_health` (the device-health report,
// from the protection service when it answers, else read here through the
// cache the app's company report reads too),
// `memory_test` (whether the memory tester runs at the next restart, and
// scheduling it) and `get_connected_devices` (USB drives, sound devices and
// displays plugged in now).
#pragma once

#include <memory>
#include <optional>

#include "app/app.h"
#include "app/ipc.h"
#include "app/router.h"
#include "base/records/device_health.h"
#include "base/records/devices.h"

namespace app_lib::commands::health {

// The person's own camera setting and Bluetooth, read in the app.
device_health::DeviceHealth with_own_readings(device_health::DeviceHealth report);
// Which USB drives need a check, asked of the service for the drives whose
// flag the app could not read.
device_health::DisksReport usb_needs_check(App& app, device_health::DisksReport report);
// Fills in each drive's first-seen time and new mark from the drives seen
// before, and stores the list of drives seen.
void remember_drives(App& app, std::vector<device_health::DriveItem>& drives);
// Whether the USB guard runs; none when that is not known.
std::optional<bool> usb_guard(App& app);

ipc::Answer get_device_health(ipc::Invoke& call);
ipc::Answer memory_test(ipc::Invoke& call);
ipc::Answer get_connected_devices(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::health
