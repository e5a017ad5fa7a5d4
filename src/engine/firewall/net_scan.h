// The local network scan: a plain TCP connect sweep of this computer's IPv4
// /24 network. A host is a device when it accepts a connection on one of four
// common ports; each device's 18 well-known ports are then tried and its kind
// guessed from the open ones. Hosts and ports are tried one after another on
// the calling thread, so the scan blocks for its whole run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/network.h"

namespace app_lib::engine::network {

using app_lib::network::NetworkDevice;
using app_lib::network::NetworkScanResult;
using app_lib::network::OpenPort;
using Ipv4 = std::array<std::uint8_t, 4>;

struct PortEntry {
  std::uint16_t port;
  std::string_view service;
};

// The ports swept on every device, in order.
std::span<const PortEntry> port_table();
// The ports that tell a host is there, in the order they are tried.
inline constexpr std::array<std::uint16_t, 4> kLivenessPorts{80, 445, 22, 443};
inline constexpr std::chrono::milliseconds kLivenessLimit{150};
inline constexpr std::chrono::milliseconds kPortLimit{300};
// The answer when this computer has no IPv4 address to scan from.
inline constexpr std::string_view kNoLocalIp = "Could not determine local IP";

// What the scan asks of the network (the real network by default).
struct Probes {
  std::function<std::optional<Ipv4>()> local_ipv4;
  std::function<bool(const Ipv4&, std::uint16_t, std::chrono::milliseconds)> connects;
};
Probes network_probes();

std::string dotted(const Ipv4& address);

// The guessed kind of a device from its open ports.
std::string device_type(bool is_local, const std::vector<OpenPort>& open);

std::optional<Ipv4> local_ipv4(const Probes& probes);
std::optional<OpenPort> probe_port(const Probes& probes, const Ipv4& host, const PortEntry& entry);
std::optional<NetworkDevice> probe_host(const Probes& probes, std::uint8_t last, const Ipv4& local);
// The sweep of this computer's /24; kNoLocalIp when it has no IPv4 address,
// since there is then no network of its own to sweep.
std::expected<NetworkScanResult, std::string> scan_local_network(const Probes& probes);

}  // namespace app_lib::engine::network
