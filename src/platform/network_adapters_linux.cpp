#include "platform/network_adapters.h"

#include <fstream>
#include <sstream>
#include <string>

namespace app_lib::platform::network {

std::optional<std::vector<Adapter>> adapters() {
  std::ifstream in("/etc/resolv.conf");
  if (!in) return std::nullopt;
  Adapter adapter;
  adapter.up = true;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver") continue;
    // A scope id is written after "%", as the system's resolver accepts it.
    std::string scope;
    if (const auto cut = address.find('%'); cut != std::string::npos) {
      scope = address.substr(cut + 1);
      address.erase(cut);
    }
    asio::error_code ec;
    asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) continue;
    if (ip.is_v6() && !scope.empty()) {
      auto v6 = ip.to_v6();
      try {
        v6.scope_id(static_cast<asio::ip::scope_id_type>(std::stoul(scope)));
      } catch (...) {
        // A named scope stays unset.
      }
      ip = v6;
    }
    adapter.dns_servers.emplace_back(ip, 53);
  }
  return std::vector<Adapter>{std::move(adapter)};
}

}  // namespace app_lib::platform::network
