/*
 * Decodes the system's raw TCP and UDP tables into Connection records. A reader supplies the bytes
 * of one table, walk_table cuts them into fixed-size rows, and row picks the fields out by offset.
 * connections and tcp_connections differ only in which tables follow TCP IPv4. The byte helpers
 * rely on walk_table passing complete rows, so row_size and the offsets in row must change
 * together.
 */
#include "engine/firewall/connection_table.h"

#include <asio/ip/address.hpp>

#include <array>
#include <initializer_list>

#include "platform/net/connection_table.h"

namespace app_lib::engine::firewall {

namespace table_rows {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Reads the lowest byte first: 04 01 00 00 gives 260. The casts come before the shifts so that a
  // high top byte is not shifted into a signed int's sign bit.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Ports sit in network byte order in the low 16 bits.
std::uint16_t port(std::span<const std::uint8_t> b, std::size_t at) {
  // The high byte comes first, unlike in u32: 1F 90 gives 8080.
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::string v4_text(std::span<const std::uint8_t> b, std::size_t at) {
  return asio::ip::address_v4({b[at], b[at + 1], b[at + 2], b[at + 3]}).to_string();
}

std::string v6_text(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t scope) {
  asio::ip::address_v6::bytes_type bytes;
  for (std::size_t k = 0; k < 16; ++k) bytes[k] = b[at + k];
  // Brackets keep the address's colons apart from a port written after it. With scope 5 the text
  // is "[fe80::1%5]"; scope 0 adds no suffix.
  std::string text = "[" + asio::ip::address_v6(bytes).to_string();
  if (scope != 0) text += "%" + std::to_string(scope);
  return text + "]";
}

std::size_t row_size(TableKind kind) {
  switch (kind) {
    case TableKind::TcpV4:
      // The size must reach the end of the last field read by row: here the process id at 20 plus
      // 4 bytes, for TCP IPv6 52 plus 4.
      return 24;
    case TableKind::TcpV6:
      return 56;
    case TableKind::UdpV4:
      return 12;
    case TableKind::UdpV6:
      return 28;
  }
  return 0;
}

Connection row(TableKind kind, std::span<const std::uint8_t> r) {
  Connection c;
  switch (kind) {
    case TableKind::TcpV4:
      c.protocol = "TCP";
      c.state = std::string(tcp_state_name(u32(r, 0)));
      c.local_address = v4_text(r, 4);
      c.local_port = port(r, 8);
      c.remote_address = v4_text(r, 12);
      c.remote_port = port(r, 16);
      c.pid = u32(r, 20);
      break;
    case TableKind::TcpV6:
      c.protocol = "TCP";
      // In IPv6 rows the scope follows the 16 address bytes, and the state sits near the end
      // instead of at the start as in TCP IPv4.
      c.local_address = v6_text(r, 0, u32(r, 16));
      c.local_port = port(r, 20);
      c.remote_address = v6_text(r, 24, u32(r, 40));
      c.remote_port = port(r, 44);
      c.state = std::string(tcp_state_name(u32(r, 48)));
      c.pid = u32(r, 52);
      break;
    case TableKind::UdpV4:
      c.protocol = "UDP";
      c.local_address = v4_text(r, 0);
      c.local_port = port(r, 4);
      // UDP has no peer or connection state, so this text stands in for the address, and
      // remote_port and state are not set.
      c.remote_address = "*:*";
      c.pid = u32(r, 8);
      break;
    case TableKind::UdpV6:
      c.protocol = "UDP";
      c.local_address = v6_text(r, 0, u32(r, 16));
      c.local_port = port(r, 20);
      c.remote_address = "*:*";
      c.pid = u32(r, 24);
      break;
  }
  return c;
}

std::expected<std::vector<std::uint8_t>, std::string> system_table(TableKind kind) {
  using platform::connection_table::Family;
  switch (kind) {
    case TableKind::TcpV4:
      return platform::connection_table::tcp_table(Family::V4);
    case TableKind::TcpV6:
      return platform::connection_table::tcp_table(Family::V6);
    case TableKind::UdpV4:
      return platform::connection_table::udp_table(Family::V4);
    case TableKind::UdpV6:
      return platform::connection_table::udp_table(Family::V6);
  }
  return std::unexpected(std::string("no such table"));
}

}  // namespace table_rows

std::string_view tcp_state_name(std::uint32_t state) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "CLOSED",     "LISTENING",  "SYN_SENT", "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT_1",
      "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK",     "TIME_WAIT",   "DELETE_TCB"};
  // States count from 1, so 2 gives "LISTENING" and 12 "DELETE_TCB". Refusing 0 here also keeps
  // the subtraction below from wrapping.
  if (state < 1 || state > kNames.size()) return "UNKNOWN";
  return kNames[state - 1];
}

std::vector<Connection> walk_table(TableKind kind, std::span<const std::uint8_t> table) {
  std::vector<Connection> out;
  // The table opens with a 4-byte row count; anything shorter holds no rows.
  if (table.size() < 4) return out;
  const std::uint32_t count = table_rows::u32(table, 0);
  const std::size_t size = table_rows::row_size(kind);
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::size_t at = 4 + static_cast<std::size_t>(n) * size;
    // The count is not enough by itself: a row is read only if its bytes are all present. For TCP
    // IPv4 the third row starts at 4 + 2 * 24 = 52 and needs 76 bytes; with fewer, the two rows
    // before it are returned.
    if (at + size > table.size()) break;
    out.push_back(table_rows::row(kind, table.subspan(at, size)));
  }
  return out;
}

namespace {

// The rows of the TCP IPv4 table, then of `more` in order; only the first
// table's failure is an error.
std::expected<std::vector<Connection>, std::string> rows_of(const ReadTable& read,
                                                            std::initializer_list<TableKind> more) {
  // An empty `read` selects the system's tables. The conditional makes a temporary, which this
  // reference keeps alive until the function returns.
  const ReadTable& reader = read ? read : ReadTable(table_rows::system_table);
  auto first = reader(TableKind::TcpV4);
  if (!first) return std::unexpected(first.error());
  auto out = walk_table(TableKind::TcpV4, *first);
  for (const auto kind : more) {
    auto table = reader(kind);
    // A table that cannot be read is passed over, so the result may lack its rows without any
    // message.
    if (!table) continue;
    auto rows = walk_table(kind, *table);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

}  // namespace

std::expected<std::vector<Connection>, std::string> connections(const ReadTable& read) {
  return rows_of(read, {TableKind::TcpV6, TableKind::UdpV4, TableKind::UdpV6});
}

std::expected<std::vector<Connection>, std::string> tcp_connections(const ReadTable& read) {
  return rows_of(read, {TableKind::TcpV6});
}

}  // namespace app_lib::engine::firewall
