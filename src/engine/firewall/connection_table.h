// The connection table: every TCP and UDP endpoint of the computer, listening
// sockets included, with the process that owns it, read from the system's
// tables row by row.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/firewall/connections.h"

namespace app_lib::engine::firewall {

enum class TableKind { TcpV4, TcpV6, UdpV4, UdpV6 };

// The rows of one table's bytes: the count first, then fixed-size rows; a row
// that would run past the end is left out.
std::vector<Connection> walk_table(TableKind kind, std::span<const std::uint8_t> table);

// The TCP state name of a table's state value ("UNKNOWN" for any other).
std::string_view tcp_state_name(std::uint32_t state);

// Reads one table; the system's tables when empty.
using ReadTable = std::function<std::expected<std::vector<std::uint8_t>, std::string>(TableKind)>;

// TCP IPv4, TCP IPv6, UDP IPv4 and UDP IPv6 in that order. Only a failure of
// the TCP IPv4 table is an error; the others' rows are then just missing.
std::expected<std::vector<Connection>, std::string> connections(const ReadTable& read = {});
// The TCP tables alone (IPv4, then IPv6), for readers of TCP sockets only:
// each table read costs a walk of every process's descriptors for its owners.
std::expected<std::vector<Connection>, std::string> tcp_connections(const ReadTable& read = {});

}  // namespace app_lib::engine::firewall
