// What the kernel's packet filter enforces for connections that come in, read
// from its live ruleset (`nft -j list ruleset`): whether connections that no
// rule allows are dropped, and by whom (the program's own table, ufw's chains,
// firewalld's table, or another table), and which SSH ports the program's own
// table keeps open. A computer with no table that drops them has its firewall
// off.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::firewall {

// The name of a table that drops unasked inbound IPv4 connections: this
// program's, "ufw", "firewalld", or "table FAMILY NAME" for any other.
inline constexpr std::string_view kOursName = "this program's firewall";

struct LiveStatus {
  // Inbound IPv4 connections no rule allows are dropped (a base chain on the
  // input hook drops by its policy, or ends in a drop or reject that matches
  // everything).
  bool inbound_dropped = false;
  // The program's own table is one of those that drop them.
  bool ours = false;
  // Who drops them, in the ruleset's order, each once.
  std::vector<std::string> droppers;
  // The TCP ports the program's own table keeps open for SSH (its inbound
  // rule commented "SSH"), in order: what the table holds, which may lag
  // behind the servers that listen now.
  std::vector<std::uint16_t> kept_open;
  bool operator==(const LiveStatus&) const = default;
};

// The status from the packet filter's JSON listing; why when the text is not
// such a listing.
std::expected<LiveStatus, std::string> read_live_ruleset(std::string_view nft_json);

// The status of this computer's packet filter, or why it could not be asked.
std::expected<LiveStatus, std::string> live_status();

}  // namespace app_lib::platform::firewall
