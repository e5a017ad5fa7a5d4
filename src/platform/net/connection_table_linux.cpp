/*
 * Builds the binary connection tables from the kernel's text lists under /proc/net. Each public
 * call picks one list and its row layout; the shared builder reads a line at a time, turns
 * addresses, ports and states into the table's form, and finds the owning process through the
 * socket's inode. Rows gather in one buffer while they are counted, and the count goes in front at
 * the end. A line with missing fields or a malformed endpoint is left out of both.
 */
#include "platform/net/connection_table.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/net/listening_sockets.h"

namespace app_lib::platform::connection_table {

namespace proc_net_rows {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A port in the row's form: network byte order in the low 16 bits.
std::uint32_t row_port(std::uint16_t port) {
  // Port 80 is 0x0050 and becomes 0x5000, which put32 stores as the bytes 00 50 00 00.
  return static_cast<std::uint32_t>((port >> 8) | ((port & 0xFF) << 8));
}

// The kernel writes each 32-bit word of an address as the hex of its value in
// memory; written back little-endian it gives the address bytes in order.
bool address_bytes(std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.size() != 8 && hex.size() != 32) return false;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t word = 0;
    if (std::from_chars(hex.data() + at, hex.data() + at + 8, word, 16).ec != std::errc{}) return false;
    put32(out, word);
  }
  return true;
}

// The kernel's TCP state numbers as the table's states.
std::uint32_t table_state(unsigned linux_state) {
  switch (linux_state) {
    case 0x01:
      return 5;  // established
    case 0x02:
      return 3;  // SYN sent
    case 0x03:
      return 4;  // SYN received
    case 0x04:
      return 6;  // FIN wait 1
    case 0x05:
      return 7;  // FIN wait 2
    case 0x06:
      return 11;  // time wait
    case 0x07:
      return 1;  // closed
    case 0x08:
      return 8;  // close wait
    case 0x09:
      return 10;  // last ACK
    case 0x0A:
      return 2;  // listening
    case 0x0B:
      return 9;  // closing
    case 0x0C:
      return 4;  // a new SYN received
    default:
      // Also reached when the state field did not parse, which leaves the number at 0.
      return 0;
  }
}

struct Endpoint {
  std::vector<std::uint8_t> address;
  std::uint16_t port = 0;
};

bool endpoint_of(std::string_view text, Endpoint& out) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  if (!address_bytes(text.substr(0, colon), out.address)) return false;
  unsigned port = 0;
  const auto hex = text.substr(colon + 1);
  if (std::from_chars(hex.data(), hex.data() + hex.size(), port, 16).ec != std::errc{} || port > 0xFFFF)
    return false;
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> table(const char* file, bool tcp, bool v6) {
  std::ifstream in(file);
  if (!in) return std::unexpected(std::string("The system did not list the network connections (error 2)."));
  // Maps a socket's inode to its process id, gathered once for the whole table rather than for
  // each line.
  const auto owners = sockets::socket_owners();
  std::vector<std::uint8_t> rows;
  std::uint32_t count = 0;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode_text;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode_text))
      continue;
    Endpoint here, there;
    unsigned linux_state = 0;
    std::uint64_t inode = 0;
    if (!endpoint_of(local, here) || !endpoint_of(remote, there)) continue;
    std::from_chars(state.data(), state.data() + state.size(), linux_state, 16);
    std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    const auto owner = owners.find(inode);
    // Process 0 stands for a socket whose owner was not found.
    const std::uint32_t pid = owner == owners.end() ? 0 : owner->second;
    // The order and width of the fields fix the row size that readers step by: here six 4-byte
    // fields, 24 bytes.
    if (tcp && !v6) {
      put32(rows, table_state(linux_state));
      rows.insert(rows.end(), here.address.begin(), here.address.end());
      put32(rows, row_port(here.port));
      rows.insert(rows.end(), there.address.begin(), there.address.end());
      put32(rows, row_port(there.port));
      put32(rows, pid);
    } else if (tcp) {
      // Each 16-byte address is followed by a zero 32-bit field, and the state comes near the end
      // instead of first: 16+4+4+16+4+4+4+4 = 56 bytes.
      rows.insert(rows.end(), here.address.begin(), here.address.end());
      put32(rows, 0);
      put32(rows, row_port(here.port));
      rows.insert(rows.end(), there.address.begin(), there.address.end());
      put32(rows, 0);
      put32(rows, row_port(there.port));
      put32(rows, table_state(linux_state));
      put32(rows, pid);
    } else {
      // UDP rows carry only the local end: 4+4+4 = 12 bytes for IPv4, and 16+4+4+4 = 28 for IPv6
      // with its extra zero field.
      rows.insert(rows.end(), here.address.begin(), here.address.end());
      if (v6) put32(rows, 0);
      put32(rows, row_port(here.port));
      put32(rows, pid);
    }
    ++count;
  }
  std::vector<std::uint8_t> out;
  put32(out, count);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

}  // namespace proc_net_rows

std::expected<std::vector<std::uint8_t>, std::string> tcp_table(Family family) {
  return family == Family::V4 ? proc_net_rows::table("/proc/net/tcp", true, false)
                              : proc_net_rows::table("/proc/net/tcp6", true, true);
}

std::expected<std::vector<std::uint8_t>, std::string> udp_table(Family family) {
  return family == Family::V4 ? proc_net_rows::table("/proc/net/udp", false, false)
                              : proc_net_rows::table("/proc/net/udp6", false, true);
}

}  // namespace app_lib::platform::connection_table
