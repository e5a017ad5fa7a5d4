// The DNS servers the local filter passes questions on to: those the network
// adapters were given, grouped per adapter, with the filter's own loopback
// addresses and the system's placeholders left out.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include <asio/ip/udp.hpp>

#include "platform/net/network_adapters.h"

namespace app_lib::network {

using ServerGroups = std::vector<std::vector<asio::ip::udp::endpoint>>;

// The groups of the given adapters: adapters that are up, ordered by their
// IPv4 metric (a stable order), without unspecified, loopback and fec0:0:0:ffff
// placeholder servers and without a server an earlier adapter has; an adapter
// left with no server is no group.
ServerGroups group_servers(std::span<const platform::network::Adapter> adapters);

// The groups of this computer's adapters now; empty when they cannot be read.
ServerGroups adapter_dns_servers();

// The groups a resolver file names (read as the adapters' file is); empty
// when it cannot be read.
ServerGroups resolver_file_servers(const std::filesystem::path& resolver_file);

// The groups without any server that is one of the filter's own listening
// endpoints (same address and port): the filter never passes a question on
// to itself. A group left with no server is no group.
ServerGroups without_own(ServerGroups groups, std::span<const asio::ip::udp::endpoint> own);

}  // namespace app_lib::network
