// The computer's TCP and UDP endpoints with their owning processes, as the
// system's connection tables give them: a 32-bit entry count and then fixed
// rows (TCP IPv4 24 bytes, TCP IPv6 56, UDP IPv4 12, UDP IPv6 28), addresses in
// network byte order and ports in network byte order in the low 16 bits of a
// 32-bit little-endian field. Here the tables are made from the kernel's
// socket lists and the processes' open descriptors.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace app_lib::platform::connection_table {

enum class Family { V4, V6 };

// The whole table, or the system's sentence when it cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> tcp_table(Family family);
std::expected<std::vector<std::uint8_t>, std::string> udp_table(Family family);

}  // namespace app_lib::platform::connection_table
