// The TCP sockets that listen on this computer, with the process that owns
// each: what Windows' TCP connection table gives for connections in the state
// "LISTENING". Read here from the kernel's socket tables and the processes'
// open descriptors.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace app_lib::platform::sockets {

struct Listener {
  std::uint32_t pid = 0;   // 0 when the owner could not be told
  std::uint16_t port = 0;  // the local port
  bool operator==(const Listener&) const = default;
};

// Every listening TCP socket (IPv4 and IPv6) on any address, from the socket
// tables and descriptors below the process table `proc`.
std::expected<std::vector<Listener>, std::string> all_listeners(const std::filesystem::path& proc = "/proc");

// Socket inode -> owning process id, from every process's descriptors below
// the process table `proc`.
std::map<std::uint64_t, std::uint32_t> socket_owners(const std::filesystem::path& proc = "/proc");

}  // namespace app_lib::platform::sockets
