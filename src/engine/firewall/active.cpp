/*
 * Pairs connections with process names for display. process_names takes the snapshot,
 * active_connections calls the supplied list function, and connection_row joins the two by process
 * id. The caller passes the names in, so one snapshot can serve several lists; a process started
 * after it shows by number.
 */
#include "engine/firewall/active.h"

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/process/session_processes.h"

namespace app_lib::engine::firewall {

ProcessNames process_names() {
  ProcessNames names;
  // emplace keeps the first name if an id appears twice.
  for (const auto& p : platform::processes::list()) names.emplace(p.pid, text::lossy_utf8(p.name));
  return names;
}

ConnectionRow connection_row(const Connection& c, const ProcessNames& names) {
  ConnectionRow row;
  row.protocol = c.protocol;
  row.local_address = c.local_address;
  row.local_port = std::to_string(c.local_port);
  row.remote_address = c.remote_address;
  row.remote_port = c.remote_port ? std::to_string(*c.remote_port) : "";
  row.state = c.state;
  row.pid = c.pid;
  // The snapshot is asked first, so a name it holds for id 0 or 4 wins over the fixed texts below.
  if (auto found = names.find(c.pid); found != names.end()) {
    row.process_name = found->second;
  } else if (c.pid == 0) {
    // Process id 0 is the table's "no owner": a socket the kernel keeps
    // after its program closed it, or one whose owner could not be told.
    row.process_name = "No process";
  } else if (c.pid == 4) {
    row.process_name = "System";
  } else {
    row.process_name = fmt::format("PID {}", c.pid);
  }
  return row;
}

std::vector<ConnectionRow> connection_rows_with_process_names(const std::vector<Connection>& connections,
                                                              const ProcessNames& names) {
  std::vector<ConnectionRow> rows;
  rows.reserve(connections.size());
  for (const auto& c : connections) rows.push_back(connection_row(c, names));
  return rows;
}

std::expected<std::vector<ConnectionRow>, std::string> active_connections(const ListConnections& list,
                                                                          const ProcessNames& names) {
  auto connections = list();
  // A failed read returns its message unchanged; an empty table is a success with no rows.
  if (!connections) return std::unexpected(connections.error());
  return connection_rows_with_process_names(*connections, names);
}

}  // namespace app_lib::engine::firewall
