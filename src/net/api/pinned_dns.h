// The pinned-address table of the service processes: host names that the
// network cut-off wants reached at exactly the addresses it resolved, whatever
// the computer's resolver says meanwhile. One table per process, absent until
// the cut-off sets it; the service clients look every host name up here first
// and hand what they find to the HTTP library's own resolving.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

namespace app_lib::api::pinned_dns {

using Pins = std::vector<std::pair<std::string, std::vector<asio::ip::address>>>;

// Replaces the table: each host name, ASCII letters made lower case, maps to
// a copy of its addresses; a later entry with the same name replaces an
// earlier one. None makes the table absent. A poisoned table is left as it is.
void set_pins(std::optional<Pins> pins);

// The pinned addresses of a host name (any ASCII case), or none when the
// table is absent, poisoned or does not hold the name. An empty list means
// the host is pinned to no address at all: it must not be reached.
std::optional<std::vector<asio::ip::address>> pinned(std::string_view host);

}  // namespace app_lib::api::pinned_dns
