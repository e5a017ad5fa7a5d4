// The protection page's commands for the webcam and microphone guard, the USB
// guard and the process monitor: whether each runs, the webcam guard's allow
// list and the accesses it saw, and the USB guard's trusted drives.
//
// The webcam guard always works in the desktop app. The USB guard and the
// process monitor run where the protection runs, so their commands ask the
// protection service when the link says it is up, and use the app's own guard
// otherwise; they never fall back to the app's guard after a failed exchange.
//
// Each guard shares its state with these commands through the value below
// that it registers as managed state (`guard`, `monitor`), behind the guard's
// outer lock; the guard's own thread keeps references to the shared parts.
// Until a guard is registered, its status commands answer false (nothing
// runs) and its other commands answer that they are not available yet.
#pragma once

#include "app/ipc.h"
#include "app/router.h"
#include "engine/guards/guard_state.h"

namespace app_lib::commands::guards {

// ---- Webcam and microphone guard ----

ipc::Answer get_webcam_guard_status(ipc::Invoke& call);
ipc::Answer get_webcam_whitelist(ipc::Invoke& call);
ipc::Answer add_webcam_whitelist(ipc::Invoke& call);
ipc::Answer remove_webcam_whitelist(ipc::Invoke& call);
ipc::Answer get_webcam_events(ipc::Invoke& call);

// ---- USB guard ----

ipc::Answer get_usb_guard_status(ipc::Invoke& call);
ipc::Answer get_usb_trusted_drives(ipc::Invoke& call);
// Refuses a label that names only a drive letter (kTrustByLetterRefused), on
// both ways; removing one is allowed, so old entries of that kind can go.
ipc::Answer add_usb_trusted_drive(ipc::Invoke& call);
ipc::Answer remove_usb_trusted_drive(ipc::Invoke& call);

// ---- Process monitor ----

ipc::Answer get_process_monitor_status(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::guards
