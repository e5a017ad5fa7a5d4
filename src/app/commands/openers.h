// Commands that send the person somewhere outside the app: the account page
// of the web console, a Windows settings page or test page that explains why a
// website does not open, the System Protection dialog, and a clear refusal for
// the pages that only exist on a Mac.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/router.h"
#include "base/records/record.h"
#include "engine/openers.h"

namespace app_lib::commands::openers {

// open_account_page, open_for_website, open_system_protection, open_mac_settings.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::openers

