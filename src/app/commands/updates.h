// The app-update commands the front end calls: the status, the check, the
// download with its progress, the install hand-off, the release notes, the
// what's-new dismissal and the automatic-updating switch. Every one of them
// answers the status the front end draws (or, for the release notes, the
// list); the status also reaches the page as "update://status".
#pragma once

#include "app/router.h"

namespace app_lib::commands::updates {

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::updates
