/*
 * Fills a single command table by handing it, by reference, to one register function after
 * another, and then returns it by value. Each entry pairs a name with a CommandKind and a body
 * that takes the ipc::Invoke and gives back an ipc::Answer. A few small commands have their bodies
 * here as lambdas, while the rest come from the command families, the notifications and the threat
 * database. Registering runs no command body; the work starts when a command is called.
 */
#include "app/commands.h"

#include "app/commands/auth.h"
#include "app/commands/autostart.h"
#include "app/commands/backup.h"
#include "app/commands/breaches.h"
#include "app/commands/cloud.h"
#include "app/commands/cutoff.h"
#include "app/commands/engine_status.h"
#include "app/commands/exclusions.h"
#include "app/commands/files.h"
#include "app/commands/firewall.h"
#include "app/commands/fleet.h"
#include "app/commands/guards.h"
#include "app/commands/guards_monitors.h"
#include "app/commands/health.h"
#include "app/commands/history.h"
#include "app/commands/integrity.h"
#include "app/commands/openers.h"
#include "app/commands/optimizer.h"
#include "app/commands/passwords.h"
#include "app/commands/problems.h"
#include "app/commands/protection.h"
#include "app/commands/quarantine.h"
#include "app/commands/quick_fix_keys.h"
#include "app/commands/quick_fix_list.h"
#include "app/commands/quick_fix_run.h"
#include "app/commands/ransomware_folders.h"
#include "app/commands/reveal.h"
#include "app/commands/scan.h"
#include "app/commands/schedule.h"
#include "app/commands/settings.h"
#include "app/commands/site_check.h"
#include "app/commands/software.h"
#include "app/commands/system.h"
#include "app/commands/updates.h"
#include "app/commands/usage.h"
#include "app/commands/watching.h"
#include "app/commands/web_protection.h"
#include "app/commands/uninstall_lock.h"
#include "app/commands/windows_pages.h"
#include "app/notify/notify.h"
#include "app/startup/setup.h"
#include "app/threat_db/threat_db.h"
#include "engine/firewall/connection_table.h"
#include "engine/fleet/device_facts.h"

namespace app_lib {

// The bodies capture nothing, so they take what they need from the call itself. `call.app` may be
// null, and the bodies that use it check it first, so these commands still answer when there is no
// running app behind the call.
void register_shell_commands(CommandTable& table) {
  table.add("platform_info", CommandKind::Sync, [](ipc::Invoke&) -> ipc::Answer {
    // Both values are constants and nothing is asked of the system, so a build for another
    // processor has to change them here.
    return json::Value{{"arch", "x86_64"}, {"os", "windows"}};
  });
  table.add("startup_status", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    // Without an app the default-made status is answered, so the caller gets the same shape of
    // object either way.
    startup::StartupStatus status;
    if (call.app) status = startup::startup_outcome(*call.app);
    return codec::to_value(status);
  });
  table.add("get_install_source", CommandKind::Sync, [](ipc::Invoke&) -> ipc::Answer {
    return json::Value(std::string(fleet::install_source()));
  });
  // Answers null both after asking for the restart and when there is no app, in which case nothing
  // is restarted.
  table.add("startup_restart", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    if (call.app) startup::restart_app(call.app);
    return json::Value();
  });
}

// A new command family needs its header above and its register call here; a family left out
// compiles, but its commands are not in the table.
CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  commands::system::register_commands(table);
  commands::updates::register_commands(table);
  commands::reveal::register_commands(table);
  commands::settings::register_commands(table);
  commands::engine_status::register_commands(table);
  commands::integrity::register_commands(table);
  commands::autostart::register_commands(table);
  notify::register_commands(table);
  commands::openers::register_commands(table);
  commands::schedule::register_commands(table);
  commands::problems::register_commands(table);
  commands::quarantine::register_commands(table);
  commands::scan::register_commands(table);
  commands::history::register_commands(table);
  commands::exclusions::register_commands(table);
  commands::guards::register_commands(table);
  // The guards add their commands through two functions, and the quick fixes below through three.
  // Dropping one of these calls loses just that group of commands.
  commands::guards::register_monitor_commands(table);
  commands::usage::register_commands(table);
  commands::fleet::register_commands(table);
  commands::health::register_commands(table);
  commands::windows_pages::register_commands(table);
  commands::quick_fixes::register_commands(table);
  commands::quick_fixes::register_run_commands(table);
  commands::quick_fixes::register_key_commands(table);
  commands::ransomware_folders::register_commands(table);
  commands::protection::register_commands(table);
  commands::files::register_commands(table);
  commands::uninstall_lock::register_commands(table);
  commands::watching::register_commands(table);
  commands::optimizer::register_commands(table);
  threat_db::register_commands(table);
  commands::auth::register_commands(table);
  commands::cloud::register_commands(table);
  commands::passwords::register_commands(table);
  commands::breaches::register_commands(table);
  commands::backup::register_commands(table);
  commands::firewall::register_commands(table);
  // The firewall page's connections come from the system's connection table.
  commands::firewall::use_connection_table([] { return engine::firewall::connections(); });
  commands::cutoff::register_commands(table);
  commands::web_protection::register_commands(table);
  commands::software::register_commands(table);
  commands::site_check::register_commands(table);
  // By now the firewall family also has its source of connections, set in the same place as its
  // commands.
  return table;
}

}  // namespace app_lib
