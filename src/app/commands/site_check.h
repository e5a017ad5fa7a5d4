// The site check's command: why a website does not open, from the address the
// person typed. It runs in the desktop app's own process.
#pragma once

#include "app/router.h"

namespace app_lib::commands::site_check {

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::site_check
