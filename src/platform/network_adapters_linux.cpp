#include "platform/network_adapters.h"

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/fs.h"

namespace app_lib::platform::network {

namespace {
// A resolver file is a few lines; one far larger is not read at all.
constexpr std::size_t kResolverFileLimit = 1u << 20;
}  // namespace

std::optional<std::vector<Adapter>> adapters() {
  // The system's resolver often keeps this name as a link to its own file
  // (both under folders only root may change): the link is resolved here on
  // purpose, and the file it names is read as a regular file only, without
  // waiting on a fifo or a device.
  std::error_code ec;
  const auto file = std::filesystem::canonical("/etc/resolv.conf", ec);
  if (ec) return std::nullopt;
  auto text = fs::read_text_up_to(file, kResolverFileLimit);
  if (!text || text->size() > kResolverFileLimit) return std::nullopt;
  std::istringstream lines(*text);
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
