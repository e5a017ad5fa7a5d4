#include "platform/firewall/firewall_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>
#include <vector>

#include "base/digest.h"
#include "platform/firewall/live_ruleset.h"
#include "platform/firewall/packet_filter.h"
#include "platform/fs/fs.h"
#include "platform/net/listening_sockets.h"

namespace app_lib::platform::firewall {

namespace firewall_table_text {

std::string_view trimmed(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

std::optional<unsigned> port_number(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [at, failed] = std::from_chars(text.data(), end, value);
  if (text.empty() || failed != std::errc() || at != end || value > 65535) return std::nullopt;
  return value;
}

bool every_port(std::string_view ports) {
  const auto t = trimmed(ports);
  return t.empty() || t == "*" || t == "Any" || t == "any";
}

// The protocol match of a rule, and whether ports may follow it.
struct ProtocolMatch {
  std::string text;
  bool ports = false;
};

std::optional<ProtocolMatch> protocol_match(std::int32_t protocol) {
  switch (protocol) {
    case 6: return ProtocolMatch{"meta l4proto tcp", true};
    case 17: return ProtocolMatch{"meta l4proto udp", true};
    case 1: return ProtocolMatch{"meta l4proto icmp", false};
    case 58: return ProtocolMatch{"meta l4proto ipv6-icmp", false};
    case 256: return ProtocolMatch{"", false};
    default:
      if (protocol < 0 || protocol > 255) return std::nullopt;
      return ProtocolMatch{fmt::format("meta l4proto {}", protocol), false};
  }
}

}  // namespace firewall_table_text

namespace ftt = firewall_table_text;

std::optional<std::string> port_match(std::string_view ports) {
  if (ftt::every_port(ports)) return std::string();
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const auto comma = ports.find(',', start);
    const auto item = ftt::trimmed(ports.substr(start, comma == std::string_view::npos ? comma : comma - start));
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) {
      auto port = ftt::port_number(item);
      if (!port) return std::nullopt;
      items.push_back(std::to_string(*port));
    } else {
      auto low = ftt::port_number(ftt::trimmed(item.substr(0, dash)));
      auto high = ftt::port_number(ftt::trimmed(item.substr(dash + 1)));
      if (!low || !high || *low > *high) return std::nullopt;
      items.push_back(*low == *high ? std::to_string(*low) : fmt::format("{}-{}", *low, *high));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (items.size() == 1) return items.front();
  return fmt::format("{{ {} }}", fmt::join(items, ", "));
}

namespace firewall_table_text {

// The family of one address ("ip", "ip6") as nftables writes it, or none.
std::optional<std::string> address_family(std::string_view text) {
  // Only an address's own characters: the text goes into the ruleset as it
  // stands, and the C library's reader stops at a NUL, past which a line
  // break could begin another command of the ruleset.
  if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
    return std::nullopt;
  const std::string address(text);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return std::string("ip");
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return std::string("ip6");
  return std::nullopt;
}

// One item: an address, "a-b" or "a/n"; its family and its text.
std::optional<std::pair<std::string, std::string>> address_item(std::string_view item) {
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    auto family = address_family(trimmed(item.substr(0, slash)));
    auto bits = port_number(trimmed(item.substr(slash + 1)));
    if (!family || !bits || *bits > (*family == "ip" ? 32u : 128u)) return std::nullopt;
    return std::pair{*family, fmt::format("{}/{}", trimmed(item.substr(0, slash)), *bits)};
  }
  if (const auto dash = item.find('-'); dash != std::string_view::npos) {
    const auto low = trimmed(item.substr(0, dash));
    const auto high = trimmed(item.substr(dash + 1));
    auto low_family = address_family(low);
    auto high_family = address_family(high);
    if (!low_family || low_family != high_family) return std::nullopt;
    // A range that runs backwards matches nothing: the packet filter refuses it.
    const int af = *low_family == "ip" ? AF_INET : AF_INET6;
    unsigned char low_bytes[16]{}, high_bytes[16]{};
    (void)::inet_pton(af, std::string(low).c_str(), low_bytes);
    (void)::inet_pton(af, std::string(high).c_str(), high_bytes);
    if (std::memcmp(low_bytes, high_bytes, af == AF_INET ? 4 : 16) > 0) return std::nullopt;
    return std::pair{*low_family, fmt::format("{}-{}", low, high)};
  }
  auto family = address_family(item);
  if (!family) return std::nullopt;
  return std::pair{*family, std::string(item)};
}

}  // namespace firewall_table_text

std::optional<AddressMatch> address_match(std::string_view addresses) {
  if (ftt::every_port(addresses)) return AddressMatch{};
  AddressMatch match;
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const auto comma = addresses.find(',', start);
    const auto item =
        ftt::trimmed(addresses.substr(start, comma == std::string_view::npos ? comma : comma - start));
    auto read = ftt::address_item(item);
    if (!read || (!match.family.empty() && match.family != read->first)) return std::nullopt;
    match.family = read->first;
    items.push_back(std::move(read->second));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  match.addresses = items.size() == 1 ? items.front() : fmt::format("{{ {} }}", fmt::join(items, ", "));
  return match;
}

std::optional<std::string> rule_line(const StoredRule& rule) {
  if (rule.application && !rule.application->empty()) return std::nullopt;
  auto protocol = ftt::protocol_match(rule.protocol);
  if (!protocol) return std::nullopt;
  auto local = port_match(rule.local_ports);
  auto remote = port_match(rule.remote_ports);
  if (!local || !remote) return std::nullopt;
  auto local_address = address_match(rule.local_addresses);
  auto remote_address = address_match(rule.remote_addresses);
  if (!local_address || !remote_address) return std::nullopt;
  if (!local_address->family.empty() && !remote_address->family.empty() &&
      local_address->family != remote_address->family)
    return std::nullopt;
  const bool inbound = rule.direction != 2;
  std::vector<std::string> parts;
  // On the way in the remote address is the source; on the way out, the
  // destination.
  if (!local_address->family.empty())
    parts.push_back(
        fmt::format("{} {} {}", local_address->family, inbound ? "daddr" : "saddr", local_address->addresses));
  if (!remote_address->family.empty())
    parts.push_back(
        fmt::format("{} {} {}", remote_address->family, inbound ? "saddr" : "daddr", remote_address->addresses));
  if ((!local->empty() || !remote->empty()) && !protocol->ports) {
    // Ports belong to TCP and UDP: a rule for any protocol with a port is a
    // rule for both; other protocols have no ports to match.
    if (rule.protocol != 256) return std::nullopt;
    protocol->text = "meta l4proto { tcp, udp }";
  }
  if (!protocol->text.empty()) parts.push_back(protocol->text);
  // On the way in the local port is the destination; on the way out, the source.
  if (!local->empty()) parts.push_back(fmt::format("th {} {}", inbound ? "dport" : "sport", *local));
  if (!remote->empty()) parts.push_back(fmt::format("th {} {}", inbound ? "sport" : "dport", *remote));
  parts.push_back(rule.action == 0 ? "drop" : "accept");
  // The name may be any text: the comment carries a digest of it instead.
  parts.push_back(fmt::format("comment \"fw {}\"", digest::sha256_hex(rule.name).substr(0, 12)));
  return fmt::format("{}", fmt::join(parts, " "));
}

namespace firewall_table_text {

// What an inbound chain lets through before the person's allow rules, after
// their block rules.
constexpr std::string_view kInboundKept =
    "    icmpv6 type { destination-unreachable, packet-too-big, time-exceeded, parameter-problem, "
    "nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, mld-listener-query } accept\n"
    "    icmp type { destination-unreachable, time-exceeded, parameter-problem } accept\n"
    "    udp sport 67 udp dport 68 accept comment \"DHCP\"\n"
    "    ip6 saddr fe80::/10 udp sport 547 udp dport 546 accept comment \"DHCPv6\"\n";

std::string rules_of(const Store& store, std::int32_t on, int direction, int action) {
  std::string out;
  for (const auto& rule : store.rules) {
    if (!rule.enabled || (rule.profiles & on) == 0 || rule.action != action) continue;
    if ((rule.direction == 2 ? 2 : 1) != direction) continue;
    if (auto line = rule_line(rule)) out += fmt::format("    {}\n", *line);
  }
  return out;
}

}  // namespace firewall_table_text

std::string firewall_ruleset(const Store& store, std::span<const std::uint16_t> kept_open) {
  std::string out = fmt::format("table {0}\ndelete table {0}\n", kTable);
  const std::int32_t on = store.profiles_on();
  if (on == 0) return out;
  out += fmt::format("table {} {{\n", kTable);
  out += "  chain inbound {\n    type filter hook input priority filter + 10; policy drop;\n";
  out += "    ct state established,related accept\n    iif \"lo\" accept\n    ct state invalid drop\n";
  out += ftt::rules_of(store, on, 1, 0);
  out += ftt::kInboundKept;
  if (!kept_open.empty())
    out += fmt::format("    tcp dport {{ {} }} accept comment \"SSH\"\n", fmt::join(kept_open, ", "));
  out += ftt::rules_of(store, on, 1, 1);
  out += "  }\n";
  out += "  chain outbound {\n    type filter hook output priority filter + 10; policy accept;\n";
  out += ftt::rules_of(store, on, 2, 0);
  out += ftt::rules_of(store, on, 2, 1);
  out += "  }\n}\n";
  return out;
}

std::vector<std::uint16_t> remote_admin_ports(const std::filesystem::path& proc) {
  std::vector<std::uint16_t> ports;
  auto listeners = sockets::all_listeners(proc);
  if (!listeners) return ports;
  for (const auto& listener : *listeners) {
    bool ssh = listener.port == 22;
    if (!ssh && listener.pid != 0) {
      auto name = fs::read_text_up_to(proc / std::to_string(listener.pid) / "comm", 64);
      ssh = name && (*name == "sshd\n" || *name == "sshd");
    }
    if (ssh) ports.push_back(listener.port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::expected<void, std::string> apply(const Store& store) {
  return packet_filter::load(firewall_ruleset(store, remote_admin_ports()));
}

std::expected<void, std::string> keep_for_next_start(const Store& store) {
  if (store.profiles_on() == 0) return packet_filter::keep_for_boot(kBootName, std::nullopt);
  return packet_filter::keep_for_boot(kBootName, firewall_ruleset(store, remote_admin_ports()));
}

namespace firewall_table_text {

// Under the store's lock: rebuilds the table from the store, with the SSH
// ports that listen now, always (`always`: the service's start) or only when
// the packet filter is out of step with the store; keeps what is loaded for
// the next start whenever it rebuilt, and at the start. True when it rebuilt.
std::expected<bool, std::string> put_in_step(bool always, const std::filesystem::path& proc) {
  auto lock = lock_store();
  if (!lock) return std::unexpected(lock.error());
  auto store = load_store();
  if (!store) return std::unexpected(store.error());
  // Off, the table holds no SSH ports: the listeners are not read.
  const bool on = store->profiles_on() != 0;
  const auto ports = on ? remote_admin_ports(proc) : std::vector<std::uint16_t>{};
  bool needed = always;
  if (!on) {
    // Off with no table there: the filter already holds what the store says.
    auto listed = packet_filter::list_table(kTable);
    if (!listed) return std::unexpected(listed.error());
    needed = listed->has_value();
  } else if (!always) {
    auto live = live_status();
    if (!live) return std::unexpected(live.error());
    needed = !live->ours || live->kept_open != ports;
  }
  const auto ruleset = firewall_ruleset(*store, ports);
  if (needed) {
    if (auto loaded = packet_filter::load(ruleset); !loaded) return std::unexpected(loaded.error());
  }
  if (needed || always) {
    auto kept =
        packet_filter::keep_for_boot(kBootName, on ? std::optional<std::string>(ruleset) : std::nullopt);
    if (!kept) return std::unexpected(kept.error());
  }
  return needed;
}

}  // namespace firewall_table_text

std::expected<void, std::string> apply_stored() {
  auto done = ftt::put_in_step(true, "/proc");
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<bool, std::string> keep_in_step(const std::filesystem::path& proc) {
  return ftt::put_in_step(false, proc);
}

}  // namespace app_lib::platform::firewall
