#include "engine/firewall/net_scan.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/net/net_scan.h"

namespace app_lib::engine::network {

namespace net_scan_engine_detail {

constexpr std::array<PortEntry, 18> kPortTable{{{21, "FTP"},
                                                {22, "SSH"},
                                                {23, "Telnet"},
                                                {25, "SMTP"},
                                                {53, "DNS"},
                                                {80, "HTTP"},
                                                {110, "POP3"},
                                                {135, "MSRPC"},
                                                {139, "NetBIOS"},
                                                {443, "HTTPS"},
                                                {445, "SMB"},
                                                {993, "IMAPS"},
                                                {3306, "MySQL"},
                                                {3389, "RDP"},
                                                {5432, "PostgreSQL"},
                                                {5900, "VNC"},
                                                {8080, "HTTP-Alt"},
                                                {8443, "HTTPS-Alt"}}};

bool has(const std::vector<OpenPort>& open, std::uint16_t port) {
  return std::any_of(open.begin(), open.end(), [&](const OpenPort& p) { return p.port == port; });
}

}  // namespace net_scan_engine_detail

namespace nsed = net_scan_engine_detail;

std::span<const PortEntry> port_table() {
  return nsed::kPortTable;
}

Probes network_probes() {
  return Probes{[] { return platform::net_scan::local_ipv4(); },
                [](const Ipv4& host, std::uint16_t port, std::chrono::milliseconds limit) {
                  return platform::net_scan::tcp_connects(host, port, limit);
                }};
}

std::string dotted(const Ipv4& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::string device_type(bool is_local, const std::vector<OpenPort>& open) {
  using nsed::has;
  const bool web = has(open, 80) || has(open, 443);
  const bool smb = has(open, 445) || has(open, 139);
  if (is_local) return "This Device";
  if (has(open, 3389)) return "Windows PC";
  if (has(open, 22) && !has(open, 80)) return "Server/IoT";
  if (web && smb) return "Network Storage (NAS)";
  if (web && has(open, 53)) return "Router/Gateway";
  if (web) return "Web Device";
  if (has(open, 5900)) return "VNC Device";
  if (smb) return "Windows/Samba Device";
  if (open.empty()) return "Unknown Device";
  return "Network Device";
}

std::optional<Ipv4> local_ipv4(const Probes& probes) {
  return probes.local_ipv4();
}

std::optional<OpenPort> probe_port(const Probes& probes, const Ipv4& host, const PortEntry& entry) {
  if (!probes.connects(host, entry.port, kPortLimit)) return std::nullopt;
  return OpenPort{entry.port, std::string(entry.service), true};
}

std::optional<NetworkDevice> probe_host(const Probes& probes, std::uint8_t last, const Ipv4& local) {
  const Ipv4 host{local[0], local[1], local[2], last};
  const bool is_local = host == local;
  const bool alive = std::any_of(kLivenessPorts.begin(), kLivenessPorts.end(),
                                 [&](std::uint16_t port) { return probes.connects(host, port, kLivenessLimit); });
  if (!alive && !is_local) return std::nullopt;
  NetworkDevice device;
  device.ip = dotted(host);
  for (const auto& entry : port_table()) {
    if (auto open = probe_port(probes, host, entry)) device.open_ports.push_back(std::move(*open));
  }
  device.device_type = device_type(is_local, device.open_ports);
  device.is_local = is_local;
  return device;
}

std::expected<NetworkScanResult, std::string> scan_local_network(const Probes& probes) {
  const auto started = std::chrono::steady_clock::now();
  const auto found = local_ipv4(probes);
  if (!found) return std::unexpected(std::string(kNoLocalIp));
  const Ipv4 local = *found;
  NetworkScanResult result;
  for (unsigned last = 1; last <= 254; ++last) {
    if (auto device = probe_host(probes, static_cast<std::uint8_t>(last), local)) {
      result.devices.push_back(std::move(*device));
    }
  }
  result.local_ip = dotted(local);
  result.subnet = fmt::format("{}.{}.{}.0/24", local[0], local[1], local[2]);
  result.scan_duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

}  // namespace app_lib::engine::network
