// The firewall as the kernel's packet filter enforces it: one nftables table
// of the program's own, rebuilt whole from the firewall's store on every
// change and kept for the next start of the computer.
//
// This computer has one network profile for every network: the firewall is on
// when any of the store's profiles is on. Then the inbound chain drops every
// connection that nothing allows. Replies to this computer's own connections
// (established and related), loopback, invalid packets (dropped), DHCP and
// DHCPv6 answers, and the ICMPv6 that neighbour discovery and path MTU need
// pass; the listening SSH ports stay open, so switching the firewall on never
// locks a remote administrator out. The outbound chain accepts what no rule
// blocks. The stored rules act in both (a block rule drops, an allow rule
// accepts), block rules first so a block outweighs an allow. A rule acts when
// it is on and one of its profiles is on. With every profile off there is no
// table at all.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/firewall/firewall_store.h"

namespace app_lib::platform::firewall {

inline constexpr std::string_view kTable = "inet corvantis_firewall";
// The name of the file the table is kept in for the next start.
inline constexpr std::string_view kBootName = "corvantis-firewall";

// The nftables match for a stored port list ("8080", "8080,9000-9001",
// "*"/"Any"/empty for every port): "" for every port, "8080" or
// "{ 8080, 9000-9001 }"; none when a port is not a number from 0 to 65535 or
// a range runs backwards.
std::optional<std::string> port_match(std::string_view ports);

// The nftables match of a rule's addresses: the family's payload word ("ip"
// or "ip6") and the address, range, network or set of them ("10.0.0.1",
// "{ 10.0.0.0/8, 192.168.1.1-192.168.1.9 }"); an empty family for every
// address ("*", "Any" or empty). None when an item is not an IPv4 or IPv6
// address, range or network, or when the items mix the two families.
struct AddressMatch {
  std::string family;
  std::string addresses;
  bool operator==(const AddressMatch&) const = default;
};
std::optional<AddressMatch> address_match(std::string_view addresses);

// The nftables rule for a stored rule (without its chain); none when it cannot
// be enforced here (its ports or addresses do not read, its local and remote
// addresses are of different families, or it names a program, which the
// packet filter cannot tell apart).
std::optional<std::string> rule_line(const StoredRule& rule);

// The whole ruleset for the store, with the TCP ports `kept_open` (the SSH
// ports) open inbound: it declares and deletes the table first, so loading it
// replaces the table in one transaction whether it was there or not, and with
// every profile off it only deletes it.
std::string firewall_ruleset(const Store& store, std::span<const std::uint16_t> kept_open);

// The TCP ports an SSH server listens on here (a listener owned by "sshd", on
// any address, and port 22 whoever listens on it, as a socket-activated server
// does), in order, from the socket tables and the processes below the process
// table `proc`; none when the socket tables cannot be read.
std::vector<std::uint16_t> remote_admin_ports(const std::filesystem::path& proc = "/proc");

// Loads the store's ruleset (with this computer's SSH ports kept open) into
// the packet filter in one transaction; the filter's refusal changes nothing.
std::expected<void, std::string> apply(const Store& store);

// Keeps the store's ruleset where it is loaded when the computer starts, or
// removes that file when there is no table.
std::expected<void, std::string> keep_for_next_start(const Store& store);

// Makes the packet filter hold what the store says, as the service does when
// it starts (the filter may have been flushed, or the store changed, since):
// under the store's lock, the table is rebuilt from the store and kept for the
// next start.
std::expected<void, std::string> apply_stored();

// The service's later checks of the table: under the store's lock, the table
// is rebuilt from the store (and kept for the next start) only when the packet
// filter is out of step with it: no table of the program's own that drops
// while the store says on, a table while it says off, or SSH ports kept open
// other than those that listen now (an SSH server started, moved or stopped
// since). True when it rebuilt the table.
std::expected<bool, std::string> keep_in_step(const std::filesystem::path& proc = "/proc");

}  // namespace app_lib::platform::firewall
