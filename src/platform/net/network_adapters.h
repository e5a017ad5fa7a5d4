// The computer's network adapters as far as the DNS filter needs them: whether
// each is up, its IPv4 interface metric and the DNS servers it was given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <asio/ip/udp.hpp>

namespace app_lib::platform::network {

struct Adapter {
  bool up = false;
  std::uint32_t ipv4_metric = 0;
  std::vector<asio::ip::udp::endpoint> dns_servers;  // in the system's order, port 53
};

// The adapters in the system's order; nothing when the system cannot be asked.
// Here the resolver configuration (/etc/resolv.conf) stands for one adapter
// that is up; where it names a local resolver service's stub, that service's
// own list of the network's servers does.
std::optional<std::vector<Adapter>> adapters();

// The same, read from the given resolver file in place of /etc/resolv.conf
// (a copy kept aside, say); the stub rule is the same.
std::optional<std::vector<Adapter>> adapters_from(const std::filesystem::path& resolver_file);

}  // namespace app_lib::platform::network
