// What the local network scan asks of the network: this computer's IPv4
// address and whether a TCP connection to a host's port is accepted within a
// time limit. Nothing is sent but the connection attempts (no ICMP, no ARP
// table read).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace app_lib::platform::net_scan {

using Ipv4 = std::array<std::uint8_t, 4>;

// The local address of a UDP socket bound to 0.0.0.0:0 and connected to
// 8.8.8.8:53 (no datagram is sent): the address of the route out. Nothing
// when a step fails or the address is not IPv4.
std::optional<Ipv4> local_ipv4();

// Whether a TCP connection to host:port is accepted within `limit`; the
// connection is closed at once.
bool tcp_connects(const Ipv4& host, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace app_lib::platform::net_scan
