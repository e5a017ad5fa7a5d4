// The breach watch's two commands: the server's status of the watch of the
// signed-in account's address, and a check asked for now. Both pass the
// server's record on and keep nothing.
#pragma once

#include "app/router.h"

namespace app_lib::commands::breaches {

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::breaches
