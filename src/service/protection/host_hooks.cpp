/*
 * Builds the callables that connect the cut-off, the path checks and the DNS filter. What each one
 * captures decides how long it may be used: most own or share what they need, while scope_filter
 * keeps only a reference.
 */
#include "service/protection/host_hooks.h"

#include <utility>

#include "net/api/pinned_dns.h"

namespace app_lib::protection_service::host {

ConsoleAddressHook on_console_addresses(std::shared_ptr<KeptHosts> kept_hosts) {
  return [kept = std::move(kept_hosts)](std::optional<std::vector<ConsoleHost>> given) {
    // Without a shared value only the pins are set. The write guard ends with this block, before
    // set_pins is called.
    if (kept) {
      // The two locks are taken one after the other, never both at once.
      auto names = kept->write();
      if (names) {
        if (given) {
          std::vector<std::string> hosts;
          hosts.reserve(given->size());
          // Copied, not moved, because the pins below still need the name.
          for (const ConsoleHost& entry : *given) hosts.push_back(entry.host);
          **names = std::move(hosts);
        } else {
          **names = std::nullopt;
        }
      }
    }
    std::optional<api::pinned_dns::Pins> pins;
    if (given) {
      pins.emplace();
      pins->reserve(given->size());
      for (ConsoleHost& entry : *given) pins->emplace_back(std::move(entry.host), std::move(entry.addresses));
    }
    // Passing no pins at all differs from passing an empty table, just as with the names.
    api::pinned_dns::set_pins(std::move(pins));
  };
}

PathFilter any_scope_allows(std::vector<PathScope> scopes) {
  return [scopes = std::move(scopes)](std::string_view path) {
    for (const PathScope& scope : scopes) {
      if (scope.allows(path)) return true;
    }
    return false;
  };
}

PathFilter scope_filter(const PathScope& scope) {
  // Copies of this filter still refer to the same caller's scope.
  return [&scope](std::string_view path) { return scope.allows(std::string(path)); };
}

UpstreamReader upstream_reader() {
  // The adapters are read at each call, so a later change of servers is seen.
  return [] { return network::adapter_dns_servers(); };
}

}  // namespace app_lib::protection_service::host
