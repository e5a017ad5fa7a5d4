// The connection table: rows read from the tables' bytes, and this computer's
// own tables holding a socket the test opens.
#include "engine/firewall/connection_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace app_lib::engine::firewall {
namespace connection_table_test {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, the order in which the tables hold their numbers: 1 becomes 01 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Ports sit in network order in the low half of their field. 443 is 0x01BB, so this returns
// 0xBB01, and put32 then writes 01 BB 00 00.
std::uint32_t net_port(std::uint16_t p) {
  return static_cast<std::uint32_t>((p >> 8) | ((p & 0xFF) << 8));
}

// A row count, then one row of 24 bytes: state, local address and port, remote address and port,
// process id. The order must match what walk_table expects, since the bytes carry no labels.
Bytes tcp4_table(std::uint32_t state) {
  Bytes b;
  put32(b, 1);
  put32(b, state);
  b.insert(b.end(), {192, 0, 2, 1});
  put32(b, net_port(50000));
  b.insert(b.end(), {198, 51, 100, 7});
  put32(b, net_port(443));
  put32(b, 4242);
  return b;
}

TEST(ConnectionTable, RowsFromTheTables) {
  auto rows = walk_table(TableKind::TcpV4, tcp4_table(5));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Connection{"TCP", "192.0.2.1", 50000, "198.51.100.7", 443, "ESTABLISHED", 4242}));
  // 0 and 13 lie just outside the known states 1 to 12; the row must be kept with its state
  // unnamed.
  for (const std::uint32_t odd : {0u, 13u})
    EXPECT_EQ(walk_table(TableKind::TcpV4, tcp4_table(odd))[0].state, "UNKNOWN");

  // The IPv6 row is laid out differently: each address is followed by its scope and port, and the
  // state comes near the end, just before the process id. Scope 12 shows as "%12", while a scope
  // of 0 is not shown.
  Bytes tcp6;
  put32(tcp6, 1);
  Bytes link_local(16, 0);
  link_local[0] = 0xfe;
  link_local[1] = 0x80;
  link_local[15] = 1;
  tcp6.insert(tcp6.end(), link_local.begin(), link_local.end());
  put32(tcp6, 12);
  put32(tcp6, net_port(22));
  tcp6.insert(tcp6.end(), 16, 0);
  put32(tcp6, 0);
  put32(tcp6, 0);
  put32(tcp6, 2);
  put32(tcp6, 7);
  auto six = walk_table(TableKind::TcpV6, tcp6);
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(six[0], (Connection{"TCP", "[fe80::1%12]", 22, "[::]", 0, "LISTENING", 7}));

  Bytes udp6;
  put32(udp6, 2);  // says two rows, holds one
  udp6.insert(udp6.end(), 16, 0);
  put32(udp6, 0);
  put32(udp6, net_port(5353));
  put32(udp6, 9);
  auto udp = walk_table(TableKind::UdpV6, udp6);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp[0], (Connection{"UDP", "[::]", 5353, "*:*", std::nullopt, "", 9}));
  // Two bytes cannot even hold the row count, so the result is empty.
  EXPECT_TRUE(walk_table(TableKind::UdpV4, Bytes{1, 0}).empty());
}

TEST(ConnectionTable, OnlyTheFirstTableFailsTheList) {
  // Only the first table answers; the errors of the others must cost their rows and not the list.
  auto without_v6 = connections([](TableKind kind) -> std::expected<Bytes, std::string> {
    if (kind == TableKind::TcpV4) return tcp4_table(5);
    return std::unexpected(std::string("no IPv6 here"));
  });
  ASSERT_TRUE(without_v6);
  EXPECT_EQ(without_v6->size(), 1u);
  auto failed = connections([](TableKind) -> std::expected<Bytes, std::string> {
    return std::unexpected(std::string("Windows did not list the network connections (error 87)."));
  });
  EXPECT_EQ(failed.error(), "Windows did not list the network connections (error 87).");
}

TEST(ConnectionTable, TheTcpReadingAsksOnlyTheTcpTables) {
  // Records each request in order, so an extra query for a UDP table would fail the test.
  std::vector<TableKind> asked;
  auto tcp = tcp_connections([&](TableKind kind) -> std::expected<Bytes, std::string> {
    asked.push_back(kind);
    if (kind == TableKind::TcpV4) return tcp4_table(5);
    return std::unexpected(std::string("no IPv6 here"));
  });
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->size(), 1u);
  EXPECT_EQ(asked, (std::vector<TableKind>{TableKind::TcpV4, TableKind::TcpV6}));
}

TEST(ConnectionTable, ThisComputersTablesHoldOurListener) {
  asio::io_context io;
  // Port 0 lets the system choose a free port. The listener must stay open until the tables are
  // read, or its row disappears.
  asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();
  auto listed = connections();
  ASSERT_TRUE(listed) << listed.error();
  const auto ours = std::find_if(listed->begin(), listed->end(), [&](const Connection& c) {
    return c.protocol == "TCP" && c.local_port == port && c.local_address == "127.0.0.1";
  });
  // Has to stop the test when no row matched, because the lines below dereference the iterator.
  ASSERT_NE(ours, listed->end());
  EXPECT_EQ(ours->state, "LISTENING");
  EXPECT_EQ(ours->pid, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace connection_table_test
}  // namespace app_lib::engine::firewall
