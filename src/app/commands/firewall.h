// The firewall page's commands: the profiles and their switch
// (`get_firewall_profile_status`, `toggle_firewall`), the rules
// (`get_firewall_rules`, `add_firewall_rule`, `delete_firewall_rule`,
// `toggle_firewall_rule`), the connection list (`get_active_connections`) and
// the local network scan (`get_local_ip`, `scan_network`). They run in the
// app's own process on the blocking pool. Listing the packet filter and
// changing the firewall need root: a person's app reads the firewall from the
// protection service and hands its changes to it.
#pragma once

#include "app/ipc.h"
#include "app/router.h"
#include "engine/firewall/connections.h"
#include "engine/firewall/profiles.h"

namespace app_lib {
class App;
}

namespace app_lib::commands::firewall {

// Where this app reads the firewall from: by itself when it runs as root (or
// has no link to the service at all), else from the protection service; with
// the service down, the reading is kNeedsService. The security check's
// firewall row reads it the same way.
engine::firewall::ReadingRoute reading_route(const App* app);
// Where this app's changes of the firewall are made: through the protection
// service (with an administrator's approval) for a person whose service
// answers, else by this process's own tools. The security check's fix of the
// firewall row switches it on the same way.
engine::firewall::ChangeRoute change_route(const App* app);

inline constexpr std::string_view kNoConnectionTable = "Windows did not list the network connections.";

// Sets the connection table that `get_active_connections` reads (the
// program's reader of the system's table). Until one is set the command
// answers kNoConnectionTable.
void use_connection_table(engine::firewall::ListConnections list);

// The three profiles of the reading, with what the page says beside them:
// {"domain_enabled", "private_enabled", "public_enabled", "enforced",
// "also_dropping", "ssh_ports", "notes": [sentences], "rules_note": the
// sentence that the rules are stored but not enforced, or null}.
ipc::Answer get_firewall_profile_status(ipc::Invoke& call);
ipc::Answer toggle_firewall(ipc::Invoke& call);
ipc::Answer get_firewall_rules(ipc::Invoke& call);
ipc::Answer add_firewall_rule(ipc::Invoke& call);
ipc::Answer delete_firewall_rule(ipc::Invoke& call);
ipc::Answer toggle_firewall_rule(ipc::Invoke& call);
ipc::Answer get_active_connections(ipc::Invoke& call);
ipc::Answer get_local_ip(ipc::Invoke& call);
ipc::Answer scan_network(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::firewall
