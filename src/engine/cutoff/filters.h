// The cut-off's filters: the rule list that blocks every connection but
// loopback, DHCP, IPv6 neighbour discovery and the service's own way to DNS,
// the console and this computer's proxy, and the interface through which the
// engine installs, lists and removes them.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_lib::network_cutoff {

inline constexpr std::string_view kProviderKey = "6C1A3B52-8F0E-4D6A-9B1E-3A7C0F42D915";
inline constexpr std::string_view kSublayerKey = "2E9D4F61-5B3C-47A8-8D20-C41F7E93A6B8";
inline constexpr std::string_view kFilterDisplayName = "Corvantis network cut-off";
inline constexpr std::string_view kFilterDescription =
    "Blocks this computer's network while its company has cut it off, except Corvantis's own connection to "
    "the company's console.";

// Where a filter sits; odd values are the IPv6 layers.
enum class FilterLayer : std::uint8_t {
  ConnectV4 = 0,
  ConnectV6 = 1,
  RecvAcceptV4 = 2,
  RecvAcceptV6 = 3,
  OutboundTransportV4 = 4,
  OutboundTransportV6 = 5,
  InboundTransportV4 = 6,
  InboundTransportV6 = 7,
  ForwardV4 = 8,
  ForwardV6 = 9,
};
inline constexpr int kLayerCount = 10;
inline bool is_v6(FilterLayer layer) {
  return (static_cast<int>(layer) & 1) != 0;
}

namespace condition {
struct Loopback {
  bool operator==(const Loopback&) const = default;
};
struct Protocol {
  std::uint8_t number = 0;
  bool operator==(const Protocol&) const = default;
};
// For ICMPv6 the local port carries the ICMP type.
struct LocalPort {
  std::uint16_t port = 0;
  bool operator==(const LocalPort&) const = default;
};
struct RemotePort {
  std::uint16_t port = 0;
  bool operator==(const RemotePort&) const = default;
};
struct RemoteAddress {
  asio::ip::address address;
  bool operator==(const RemoteAddress&) const = default;
};
// Only the service's own program, running as the service's account.
struct ServiceProgram {
  bool operator==(const ServiceProgram&) const = default;
};
}  // namespace condition

using FilterCondition =
    std::variant<condition::Loopback, condition::Protocol, condition::LocalPort, condition::RemotePort,
                 condition::RemoteAddress, condition::ServiceProgram>;

struct FilterRule {
  std::vector<FilterCondition> conditions;
  std::string_view name;
  bool permit = false;
  FilterLayer layer = FilterLayer::ConnectV4;
  std::uint8_t weight = 0;
  bool operator==(const FilterRule&) const = default;
};

// What the filters let through besides the fixed allowances.
struct CutoffPeers {
  std::vector<asio::ip::address> console;
  std::optional<asio::ip::tcp::endpoint> proxy;
};

// The rules of a cut-off, layer by layer: the permits (weight 15) before the
// block of everything else (weight 0).
std::vector<FilterRule> allow_rules(const CutoffPeers& peers);

// The filter operations the engine relies on. Every operation blocks.
class CutoffFilters {
 public:
  virtual ~CutoffFilters() = default;
  // The keys of every filter of ours present now.
  virtual std::expected<std::vector<std::string>, std::string> our_filter_keys() = 0;
  // Replaces every filter of ours by exactly these rules in one transaction;
  // their keys in rule order, or the error with nothing changed.
  virtual std::expected<std::vector<std::string>, std::string> install(
      const std::vector<FilterRule>& rules, const std::filesystem::path& program) = 0;
  // Deletes every filter of ours; an error when any is left.
  virtual std::expected<void, std::string> remove() = 0;
};

// "Windows' filtering engine could not {step} (0x{code:08X})".
std::string engine_error(std::string_view step, std::uint32_t code);

// A fresh random version-4 key in upper case, 8-4-4-4-12.
std::string new_filter_key();

}  // namespace app_lib::network_cutoff
