#include "platform/net/network_adapters.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/fs/fs.h"

namespace app_lib::platform::network {

namespace {
// A resolver file is a few lines; one far larger is not read at all.
constexpr std::size_t kResolverFileLimit = 1u << 20;
}  // namespace

namespace network_adapters_linux {

// The servers a resolver file names, in its order; nothing when it cannot be
// read. The file a link names is read as a regular file only, without
// waiting on a fifo or a device.
std::optional<std::vector<asio::ip::udp::endpoint>> servers_of(const std::filesystem::path& name) {
  std::error_code ec;
  const auto file = std::filesystem::canonical(name, ec);
  if (ec) return std::nullopt;
  auto text = fs::read_text_up_to(file, kResolverFileLimit);
  if (!text || text->size() > kResolverFileLimit) return std::nullopt;
  std::istringstream lines(*text);
  std::vector<asio::ip::udp::endpoint> servers;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver") continue;
    // A scope id is written after "%", as the system's resolver accepts it.
    std::string scope;
    if (const auto cut = address.find('%'); cut != std::string::npos) {
      scope = address.substr(cut + 1);
      address.erase(cut);
    }
    asio::error_code bad;
    asio::ip::address ip = asio::ip::make_address(address, bad);
    if (bad) continue;
    if (ip.is_v6() && !scope.empty()) {
      auto v6 = ip.to_v6();
      try {
        v6.scope_id(static_cast<asio::ip::scope_id_type>(std::stoul(scope)));
      } catch (...) {
        // A named scope stays unset.
      }
      ip = v6;
    }
    servers.emplace_back(ip, 53);
  }
  return servers;
}

}  // namespace network_adapters_linux

std::optional<std::vector<Adapter>> adapters() { return adapters_from("/etc/resolv.conf"); }

std::optional<std::vector<Adapter>> adapters_from(const std::filesystem::path& resolver_file) {
  // The system's resolver often keeps this name as a link to its own file
  // (both under folders only root may change): the link is followed on
  // purpose.
  auto servers = network_adapters_linux::servers_of(resolver_file);
  if (!servers) return std::nullopt;
  // A file that sends programs to the local resolver service's stub names
  // none of the network's servers; that service keeps them in a file of its
  // own, and a filter the system is pointed at asks those (the stub would
  // send its questions back to the filter).
  const auto stub = asio::ip::make_address("127.0.0.53");
  if (std::any_of(servers->begin(), servers->end(), [&](const auto& s) { return s.address() == stub; })) {
    if (auto upstream = network_adapters_linux::servers_of("/run/systemd/resolve/resolv.conf")) servers = std::move(upstream);
  }
  Adapter adapter;
  adapter.up = true;
  adapter.dns_servers = std::move(*servers);
  return std::vector<Adapter>{std::move(adapter)};
}

}  // namespace app_lib::platform::network
