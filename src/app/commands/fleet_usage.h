// The front end's view of what the company may see of this computer's usage
// and location: `fleet_status` (the fleet status, the service's when the app
// is linked to it, else built here) and `fleet_usage_told` (the person has
// seen the lines; answers the fleet status afterwards).
#pragma once

#include "app/router.h"

namespace app_lib::commands::fleet_usage {

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::fleet_usage
