#include "engine/web_protection/upstreams.h"

#include <algorithm>
#include <array>

namespace app_lib::network {
namespace {

bool unusable(const asio::ip::address& ip) {
  if (ip.is_v4()) {
    const auto v4 = ip.to_v4();
    return v4.is_unspecified() || (v4.to_uint() >> 24) == 127;
  }
  const auto v6 = ip.to_v6();
  if (v6.is_unspecified() || v6.is_loopback()) return true;
  const auto bytes = v6.to_bytes();
  // fec0:0:0:ffff::/64, the site-local placeholders listed when no server is set.
  static constexpr std::array<unsigned char, 8> kPlaceholder{0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kPlaceholder.begin(), kPlaceholder.end(), bytes.begin());
}

}  // namespace

ServerGroups group_servers(std::span<const platform::network::Adapter> adapters) {
  std::vector<const platform::network::Adapter*> up;
  for (const auto& adapter : adapters) {
    if (adapter.up) up.push_back(&adapter);
  }
  std::stable_sort(up.begin(), up.end(), [](auto* a, auto* b) { return a->ipv4_metric < b->ipv4_metric; });
  ServerGroups groups;
  std::vector<asio::ip::udp::endpoint> seen;
  for (const auto* adapter : up) {
    std::vector<asio::ip::udp::endpoint> group;
    for (const auto& server : adapter->dns_servers) {
      if (unusable(server.address())) continue;
      // Equal endpoints: same family, address (with its scope id) and port.
      if (std::find(seen.begin(), seen.end(), server) != seen.end()) continue;
      seen.push_back(server);
      group.push_back(server);
    }
    if (!group.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

ServerGroups adapter_dns_servers() {
  auto adapters = platform::network::adapters();
  if (!adapters) return {};
  return group_servers(*adapters);
}

ServerGroups resolver_file_servers(const std::filesystem::path& resolver_file) {
  auto adapters = platform::network::adapters_from(resolver_file);
  if (!adapters) return {};
  return group_servers(*adapters);
}

ServerGroups without_own(ServerGroups groups, std::span<const asio::ip::udp::endpoint> own) {
  ServerGroups kept;
  for (auto& group : groups) {
    std::erase_if(group, [&](const auto& server) { return std::find(own.begin(), own.end(), server) != own.end(); });
    if (!group.empty()) kept.push_back(std::move(group));
  }
  return kept;
}

}  // namespace app_lib::network
