// The front end's quarantine commands, which ask the protection service while
// the link is up and use the app's own vault and database otherwise, and the
// detection history: every threat-log row with the marks that tell whether its
// file is still there and whether it asks for the person's attention. The
// steps themselves are engine/quarantine/quarantine.h.
#pragma once

#include "app/ipc.h"
#include "app/router.h"
#include "engine/quarantine/quarantine.h"

namespace app_lib::commands::quarantine {
// `get_detection_history` with the argument `limit` (default 100, at most 500).
ipc::Answer get_detection_history(ipc::Invoke& call);

// ---- Front-end commands ----

ipc::Answer quarantine_reported_threat(ipc::Invoke& call);
ipc::Answer restore_quarantine_item(ipc::Invoke& call);
ipc::Answer delete_quarantine_item(ipc::Invoke& call);
ipc::Answer get_quarantine_items(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::quarantine
