// The PC-care commands of the performance page: junk files and browser
// caches, start-up items, ending a process, disk usage, the driver, Windows
// Update and registry checks, the slowness diagnosis, restore points and the
// installed programs. Slow work (tools, walks) is blocking work; every tool
// that is started has a time limit.
#pragma once

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::optimizer {

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::optimizer
