#include "platform/network_adapters.h"

#include <fstream>
#include <sstream>
#include <string>

namespace app_lib::platform::network {

namespace {
// A resolver file is a few lines; one far larger is not read at all.
constexpr std::size_t kResolverFileLimit = 1u << 20;
}  // namespace

std::optional<std::vector<Adapter>> adapters() {
  std::ifstream in("/etc/resolv.conf", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kResolverFileLimit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  std::istringstream lines(text);
  Adapter adapter;
  adapter.up = true;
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
