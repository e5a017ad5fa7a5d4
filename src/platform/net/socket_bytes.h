// The bytes each TCP connection of this computer has moved, read from the
// kernel's socket tables (the socket-diagnostics netlink family with the
// TCP information of each socket: data bytes sent, not counting resent ones,
// and bytes received), and the processes that hold the sockets, from their
// open descriptors. UDP sockets carry no byte counters there and are not
// listed. Only the sockets of the caller's own network namespace are seen.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace app_lib::platform::socket_bytes {

struct SocketBytes {
  std::uint64_t cookie = 0;  // the kernel's id of the socket, unique while the system runs
  std::uint64_t inode = 0;   // 0 once no process holds the socket
  std::uint32_t uid = 0;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;  // data bytes sent, each once
  bool loopback = false;   // the peer is this computer's loopback address
  bool operator==(const SocketBytes&) const = default;
};

// Every IPv4 and IPv6 TCP socket the kernel lists, with its counters; the
// system's text when the tables cannot be asked.
std::expected<std::vector<SocketBytes>, std::string> tcp_sockets();

struct SocketOwner {
  std::uint32_t pid = 0;
  std::string exe;  // the executable's path; empty when it cannot be read
  bool operator==(const SocketOwner&) const = default;
};

// Socket inode -> the process that holds it, from every process's descriptors
// this process may read.
std::map<std::uint64_t, SocketOwner> socket_owners();

// The user id of the calling process.
std::uint32_t this_user_id();

}  // namespace app_lib::platform::socket_bytes
