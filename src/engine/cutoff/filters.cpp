/*
 * Builds the list of filter rules for a set of peers, and the texts and keys that go with filters.
 * For each layer it adds the permits that fit that layer and address family, then one block
 * without conditions. Nothing is installed here: the engine passes the list on to its
 * CutoffFilters.
 */
#include "engine/cutoff/filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/uuid.h"

namespace app_lib::network_cutoff {

namespace allow_rule_parts {

// Must stay above the block rule's weight of 0, so that a permit is weighed before the block in
// its layer.
constexpr std::uint8_t kPermitWeight = 15;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kIcmpV6 = 58;
constexpr std::string_view kDns = "DNS for Corvantis's service";

bool service_layer(int layer) {
  return layer <= 1;
}
bool transport_layer(int layer) {
  return layer == 0 || layer == 1 || (layer >= 4 && layer <= 7);
}

// Sorting comes first because std::unique drops only neighbouring duplicates: b, a, b becomes a,
// b, b and then a, b.
std::vector<asio::ip::address> family_sorted(const std::vector<asio::ip::address>& all, bool v6) {
  std::vector<asio::ip::address> out;
  for (const auto& a : all)
    if (a.is_v6() == v6) out.push_back(a);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace allow_rule_parts

std::vector<FilterRule> allow_rules(const CutoffPeers& peers) {
  using namespace allow_rule_parts;
  std::vector<FilterRule> rules;
  for (int n = 0; n < kLayerCount; ++n) {
    const auto layer = static_cast<FilterLayer>(n);
    const bool v6 = is_v6(layer);
    // Adds the service's program as a condition in layers 0 and 1; in the other layers these rules
    // match on protocol, port and address alone.
    auto permit = [&](std::string_view name, std::vector<FilterCondition> conditions) {
      if (service_layer(n)) conditions.emplace_back(condition::ServiceProgram{});
      rules.push_back(FilterRule{std::move(conditions), name, true, layer, kPermitWeight});
    };
    auto plain = [&](std::string_view name, std::vector<FilterCondition> conditions) {
      rules.push_back(FilterRule{std::move(conditions), name, true, layer, kPermitWeight});
    };
    if (n <= 7) {
      plain("loopback", {condition::Loopback{}});
      if (v6)
        plain("DHCP", {condition::Protocol{kUdp}, condition::LocalPort{546}, condition::RemotePort{547}});
      else
        plain("DHCP", {condition::Protocol{kUdp}, condition::LocalPort{68}, condition::RemotePort{67}});
      if (v6) {
        // Windows' filtering platform keeps the ICMP type in the local port field, so LocalPort
        // here holds the message type. Types 133 to 137 are the neighbour discovery messages,
        // without which IPv6 cannot find routers or neighbours.
        for (std::uint16_t type = 133; type <= 137; ++type)
          plain("IPv6 neighbour discovery", {condition::Protocol{kIcmpV6}, condition::LocalPort{type}});
      }
    }
    if (transport_layer(n)) {
      permit(kDns, {condition::Protocol{kUdp}, condition::RemotePort{53}});
      permit(kDns, {condition::Protocol{kTcp}, condition::RemotePort{53}});
      for (const auto& address : family_sorted(peers.console, v6)) {
        permit("the console, for Corvantis's service",
               {condition::Protocol{kTcp}, condition::RemoteAddress{address}, condition::RemotePort{443}});
      }
      // A proxy has one address, so it gets rules only in the layers of that address's family.
      if (peers.proxy && peers.proxy->address().is_v6() == v6) {
        permit("this computer's proxy, for Corvantis's service",
               {condition::Protocol{kTcp}, condition::RemoteAddress{peers.proxy->address()},
                condition::RemotePort{peers.proxy->port()}});
      }
    }
    // Having no conditions, it matches whatever the permits of this layer did not.
    rules.push_back(FilterRule{{}, "block everything else", false, layer, 0});
  }
  return rules;
}

// The code is padded to eight hex digits, so 5 appears as 0x00000005.
std::string engine_error(std::string_view step, std::uint32_t code) {
  return fmt::format("Windows' filtering engine could not {} (0x{:08X})", step, code);
}

std::string new_filter_key() {
  std::string key = new_uuid();
  // The cast matters because toupper is undefined for negative char values. Letter case counts in
  // a key, since the engine compares keys as plain strings.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace app_lib::network_cutoff
