/*
 * Keeps a process-wide table from host name to addresses behind a read-write lock. `set_pins`
 * builds the new table before it takes the write lock and then moves it in whole, so a lookup sees
 * the old table or the new one and no mixture. Both sides lower-case the name, which is what makes
 * their keys meet.
 */
#include "net/api/pinned_dns.h"

#include <map>

#include "base/guarded.h"
#include "base/shared.h"

namespace app_lib::api::pinned_dns {

namespace {

using Table = std::optional<std::map<std::string, std::vector<asio::ip::address>, std::less<>>>;

RwGuarded<Table>& table() {
  static RwGuarded<Table> pins;
  return pins;
}

}  // namespace

void set_pins(std::optional<Pins> pins) {
  Table fresh;
  if (pins) {
    fresh.emplace();
    for (auto& [host, addresses] : *pins) (*fresh)[text::ascii_lower(host)] = std::move(addresses);
  }
  auto guard = table().write();
  if (!guard) return;
  **guard = std::move(fresh);
}

std::optional<std::vector<asio::ip::address>> pinned(std::string_view host) {
  auto guard = table().read();
  // The lock result is tested first, then whether a table exists, because each further dereference
  // relies on the test before it.
  if (!guard || !**guard || (**guard)->empty()) return std::nullopt;
  const auto& map = ***guard;
  auto it = map.find(text::ascii_lower(host));
  if (it == map.end()) return std::nullopt;
  // Returns a copy, which stays valid after the read lock is released and the table is replaced.
  return it->second;
}

}  // namespace app_lib::api::pinned_dns
