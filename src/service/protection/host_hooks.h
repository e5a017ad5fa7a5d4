// The small callables with which the protection host wires its engines
// together. The console-address hook is handed to the network cut-off: while a
// cut-off is in force it says which console hosts must stay reachable, and it
// pins the service clients' name look-ups to the addresses the cut-off resolved.
// The path filters answer whether a record's path lies within callers' scopes,
// and the upstream reader tells the DNS filter where to forward.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "base/guarded.h"
#include "base/records/update_pipe.h"
#include "engine/web_protection/upstreams.h"
#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

// One console host as the network cut-off resolved it.
struct ConsoleHost {
  std::string host;
  std::vector<asio::ip::address> addresses;
};

// The host names that still resolve while a cut-off is in force; absent while
// none is. An empty list is a cut-off that lets no name through. The host
// state, the console-address hook and the DNS filter share one value.
using KeptHosts = RwGuarded<std::optional<std::vector<std::string>>>;

// Called by the cut-off with its console hosts whenever it puts its filters
// in place, and with nothing when it gives the network back.
using ConsoleAddressHook = std::function<void(std::optional<std::vector<ConsoleHost>>)>;

// The hook over `kept_hosts`. A call replaces the kept names (copied in the
// given order and case) and then, under its own lock, the pinned-address table
// of the service clients (names lower-cased, a later entry of the same name
// replacing an earlier one). A poisoned lock leaves its value as it is; the
// table is still replaced when only the kept names are poisoned. Never fails
// towards the cut-off.
ConsoleAddressHook on_console_addresses(std::shared_ptr<KeptHosts> kept_hosts);

// A test on a path text, handed to whatever filters records by their paths.
using PathFilter = std::function<bool(std::string_view path)>;

// Owns the scopes; true at the first scope that allows the path, false when
// none does (also for an empty list).
PathFilter any_scope_allows(std::vector<PathScope> scopes);

// Borrows the caller's scope for one request: the scope must outlive the
// filter.
PathFilter scope_filter(const PathScope& scope);

// The DNS filter's upstream reader: the network adapters' servers.
using UpstreamReader = std::function<network::ServerGroups()>;
UpstreamReader upstream_reader();

}  // namespace app_lib::protection_service::host
