// The settings page's commands that show and maintain the detection engines:
// the number of loaded rules and a reload of the rule files, the size of the
// file-hash cache and its clearing. Each works where the protection runs: the
// protection service when the link says it is up, else the desktop app's own
// rule engine and cache.
#pragma once

#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::commands::engine_status {

ipc::Answer get_yara_rule_count(ipc::Invoke& call);
ipc::Answer reload_yara_rules(ipc::Invoke& call);
ipc::Answer get_cache_stats(ipc::Invoke& call);
// The local way answers the table's error when its rows could not be deleted:
// a clearing that did not reach the disk would bring the cache back at the
// next start.
ipc::Answer clear_file_cache(ipc::Invoke& call);

// Adds the bodies above to the table.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::engine_status
