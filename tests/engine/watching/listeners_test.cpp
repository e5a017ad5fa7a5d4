// The listener list of a reading: which rows of the connection list are TCP
// sockets listening on this computer's own address or on every address.
#include <gtest/gtest.h>

#include "engine/watching/traffic.h"

namespace app_lib::engine::watching::traffic {
namespace {

using firewall::Connection;

// Only the four arguments vary; the other fields are the same in every row. Two rows are therefore
// equal exactly when these four match, which the comparison of whole lists below relies on.
Connection row(std::string protocol, std::string address, std::string state, std::uint16_t port) {
  return Connection{std::move(protocol), std::move(address), port, "", std::nullopt, std::move(state), 7};
}

// Each call moves the span past the listener it returns, so the loop ends at null and the span
// must then be empty: nothing at the end was left unread. The span is a copy, so the caller's
// stays whole.
std::vector<std::uint16_t> ports_of(std::span<const Connection> rows) {
  std::vector<std::uint16_t> ports;
  while (const auto* listener = next_open_listener(rows)) ports.push_back(listener->local_port);
  EXPECT_TRUE(rows.empty());
  return ports;
}

TEST(OpenListeners, TcpListenersOnThisComputersOwnOrEveryAddress) {
  // The ports are simply 1 to 17, so a wrong result names its row. Protocol and state are matched
  // exactly: "tcp", "TC" and "listening" are refused, as is "[::" without its closing bracket.
  const struct {
    Connection row;
    bool open;
  } cases[] = {
      {row("TCP", "127.0.0.1", "LISTENING", 1), true},
      {row("TCP", "127.8.9.10", "LISTENING", 2), true},
      {row("TCP", "0.0.0.0", "LISTENING", 3), true},
      {row("TCP", "[::]", "LISTENING", 4), true},
      {row("TCP", "::", "LISTENING", 5), true},
      {row("TCP", "[::1]", "LISTENING", 6), true},
      {row("TCP", "0:0:0:0:0:0:0:0", "LISTENING", 7), true},
      {row("TCPv6", "[0:0:0:0:0:0:0:1]", "LISTENING", 8), true},
      {row("TCP", "192.168.1.5", "LISTENING", 9), false},
      {row("TCP", "[fe80::1%2]", "LISTENING", 10), false},
      {row("TCP", "0.0.0.0", "ESTABLISHED", 11), false},
      {row("TCP", "0.0.0.0", "listening", 12), false},
      {row("UDP", "0.0.0.0", "", 13), false},
      {row("UDP", "[::]", "LISTENING", 14), false},
      {row("TC", "0.0.0.0", "LISTENING", 15), false},
      {row("tcp", "0.0.0.0", "LISTENING", 16), false},
      {row("TCP", "[::", "LISTENING", 17), false},
  };
  std::vector<Connection> rows;
  std::vector<std::uint16_t> want;
  for (const auto& c : cases) {
    // Each row is tried alone first, so a failure points at one row; the joined list then checks
    // that refused rows do not stop the scan.
    EXPECT_EQ(ports_of(std::span(&c.row, 1)).size(), c.open ? 1u : 0u)
        << c.row.protocol << " " << c.row.local_address << " " << c.row.state;
    rows.push_back(c.row);
    if (c.open) want.push_back(c.row.local_port);
  }
  EXPECT_EQ(ports_of(rows), want) << "every one, in the list's order";
  EXPECT_TRUE(ports_of({}).empty());
}

TEST(OpenListeners, TheReadingKeepsTheListsOrderAndItsFailure) {
  auto listed = read_open_listeners([]() -> std::expected<std::vector<Connection>, std::string> {
    return std::vector<Connection>{row("TCP", "[::]", "LISTENING", 8080), row("UDP", "0.0.0.0", "", 53),
                                   row("TCP", "10.0.0.2", "LISTENING", 22),
                                   row("TCP", "127.0.0.1", "LISTENING", 3128)};
  });
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<Connection>{row("TCP", "[::]", "LISTENING", 8080),
                                              row("TCP", "127.0.0.1", "LISTENING", 3128)}));
  auto failed = read_open_listeners([]() -> std::expected<std::vector<Connection>, std::string> {
    return std::unexpected(std::string("The TCP connection table could not be read."));
  });
  EXPECT_EQ(failed.error(), "The TCP connection table could not be read.");
}

}  // namespace
}  // namespace app_lib::engine::watching::traffic
