// The desktop app's own guards as running modules: the USB guard, the camera
// and microphone guard, the process monitor and device arrival, built once the
// set-up has made what they work on, and the page's list of the USB drives
// plugged in now.
//
// The USB guard and the process monitor run in the app only while the
// protection service does not protect (the module switches start and stop
// them); the camera guard always runs in the app when its switch is on; device
// arrival always runs in the app.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/ipc.h"
#include "app/router.h"
#include "engine/guards/camera_guard.h"
#include "engine/guards/device_arrival.h"
#include "engine/guards/module.h"
#include "engine/guards/process_monitor.h"
#include "engine/guards/usb_guard.h"

namespace app_lib::commands::guards {

// Managed state: the app's modules. Any may be null while what it needs is
// not there.
struct GuardMonitors {
  std::shared_ptr<engine::guards::usb::UsbGuardMonitor> usb;
  std::shared_ptr<engine::guards::webcam::CameraGuard> webcam;
  std::shared_ptr<engine::guards::process::ProcessMonitor> process;
  std::shared_ptr<engine::guards::device_arrival::DeviceArrivalWatch> arrival;
  std::shared_ptr<engine::guards::device_arrival::ArrivalState> arrival_state;

  // The module of an id ("usb-guard", "webcam", "process"); null for others.
  std::shared_ptr<engine::guards::GuardModule> module(std::string_view id) const;
};

// Builds the app's modules from the managed state the set-up registered
// (database, guards' shared state, app state, scan engines), registers them,
// starts device arrival and the modules whose switches are on.
std::shared_ptr<GuardMonitors> register_guard_monitors(const std::shared_ptr<App>& app);

// Starts the modules whose switches are on: the camera guard always, the USB
// guard and the process monitor only while the protection service does not
// answer (it runs its own then).
void start_switched_on(App& app, const GuardMonitors& monitors);

// Device arrival's readers and tellers in the desktop app.
engine::guards::device_arrival::ArrivalHooks desktop_arrival_hooks(const std::shared_ptr<App>& app);

// The newest device-arrival checks (for the device-health page); empty
// without device arrival.
std::vector<device_health::DeviceArrival> recent_device_checks(App& app);

// One USB drive plugged in now, as the page lists it: where it is mounted,
// the identity by which it is trusted (empty when it has none), its own name
// and whether only risky files are read on it.
struct UsbDriveRow {
  std::string root;
  std::string label;
  std::string name;
  bool fixed = false;
  bool operator==(const UsbDriveRow&) const = default;
};
std::vector<UsbDriveRow> usb_drive_rows(const std::vector<engine::guards::usb::UsbDrive>& drives);

// `get_usb_drives`: the USB drives plugged in now (read in the app, whoever
// runs the guard).
ipc::Answer get_usb_drives(ipc::Invoke& call);

void register_monitor_commands(CommandTable& table);

}  // namespace app_lib::commands::guards

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::guards::UsbDriveRow> {
  using T = app_lib::commands::guards::UsbDriveRow;
  static constexpr std::string_view name = "UsbDriveRow";
  static constexpr auto fields = std::tuple{field("root", &T::root), field("label", &T::label),
                                            field("name", &T::name), field("fixed", &T::fixed)};
};
