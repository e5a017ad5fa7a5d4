// Whether the desktop app starts when the person signs in, as the settings
// page shows and changes it: through the package's start-up task when the app
// runs with a package identity, else through the login entry of the registry's
// Run keys.
#pragma once

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::autostart {

// Whether this copy runs with a package identity; asked once per process.
bool runs_packaged();

ipc::Answer get_autostart_enabled(ipc::Invoke& call);
ipc::Answer set_autostart_enabled(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::autostart
