// The run record of a quick fix for the company's console when the protection
// service is not there to take it: the app keeps it itself, in the setting
// `fleet_quick_fixes` of its own database, which is where the fleet client's
// report reads the runs it carries to the console. Only a computer enrolled
// with the console keeps runs: its device token is kept and opens here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/quick_fix.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::commands::quick_fixes {

// The user name of the account this process runs under: the account's name
// without the computer or domain in front of it; none when it cannot be told.
std::optional<std::string> own_account_user();

// Sets the run's Windows user (none when `user` is none or blank) and keeps it
// in `fleet_quick_fixes` when the computer is enrolled. True when it was kept.
bool remember_quick_fix_run(db::Database& database, fleet::QuickFixRun run,
                            const std::optional<std::string>& user);

}  // namespace app_lib::commands::quick_fixes
