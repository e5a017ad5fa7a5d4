// The firewall page's commands: the profiles and their switch
// (`get_firewall_profile_status`, `toggle_firewall`), the rules
// (`get_firewall_rules`, `add_firewall_rule`, `delete_firewall_rule`,
// `toggle_firewall_rule`), the connection list (`get_active_connections`) and
// the local network scan (`get_local_ip`, `scan_network`). They run in the
// app's own process on the blocking pool; changes need administrator rights,
// and the engine's sentences say so.
#pragma once

#include "app/ipc.h"
#include "app/router.h"
#include "engine/firewall/connections.h"

namespace app_lib::commands::firewall {

inline constexpr std::string_view kNoConnectionTable = "Windows did not list the network connections.";

// Sets the connection table that `get_active_connections` reads (the
// program's reader of the system's table). Until one is set the command
// answers kNoConnectionTable.
void use_connection_table(engine::firewall::ListConnections list);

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
