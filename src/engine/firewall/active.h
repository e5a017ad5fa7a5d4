// The connection list of the firewall page: every endpoint of the connection
// table with the name of the process that owns it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "base/records/network.h"
#include "engine/firewall/connections.h"

namespace app_lib::engine::firewall {

using ConnectionRow = app_lib::firewall::NetConnection;
using ProcessNames = std::map<std::uint32_t, std::string>;

// Process id to name, from one snapshot of the running processes.
ProcessNames process_names();

// One row: the connection's texts, its ports in decimal (an absent remote
// port as empty text) and its process's name ("No process" for 0, no owner,
// "System" for 4, else "PID {id}" when the snapshot lacks it).
ConnectionRow connection_row(const Connection& connection, const ProcessNames& names);

// One row per connection, in order, each named by `connection_row`.
std::vector<ConnectionRow> connection_rows_with_process_names(const std::vector<Connection>& connections,
                                                              const ProcessNames& names);

// The table's rows in its order, or the table's message.
std::expected<std::vector<ConnectionRow>, std::string> active_connections(const ListConnections& list,
                                                                          const ProcessNames& names);

}  // namespace app_lib::engine::firewall
