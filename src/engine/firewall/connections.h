// The computer's TCP and UDP endpoints with the process that owns each, as the
// connection table lists them. The table's reader comes with the firewall
// module; callers take it as a callable so they can be given any list.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::engine::firewall {

struct Connection {
  std::string protocol;  // "TCP" or "UDP"
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;              // empty for a listener
  std::optional<std::uint16_t> remote_port;  // none for a listener and for UDP
  std::string state;                       // such as "LISTENING"; empty for UDP
  std::uint32_t pid = 0;                   // the owning process
  bool operator==(const Connection&) const = default;
};

// Lists every endpoint, or says why the system would not list them.
using ListConnections = std::function<std::expected<std::vector<Connection>, std::string>()>;

}  // namespace app_lib::engine::firewall
