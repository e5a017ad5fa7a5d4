// The kernel's list of network links, asked over its routing socket in the
// network namespace of the calling thread: each link's name, whether the
// administrator switched it on, whether it has a carrier, its operational
// state and, for a link the kernel makes up itself (a bridge, a tunnel, a
// virtual pair ...), the kind it was made as.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace app_lib::platform::netlink {

struct Link {
  int index = 0;
  std::string name;
  bool switched_on = false;  // the administrator's up flag
  bool carrier = false;      // the lower layer is up
  bool loopback = false;
  bool operational = false;         // the operational state is "up"
  std::uint16_t hardware_type = 0;  // the link layer's type: 1 Ethernet, 772 loopback, 65534 none
  std::string kind;                 // the made-up link's kind ("bridge", "veth", "dummy"); empty for hardware
};

// At most 4096 links in the kernel's order; the error says what failed.
std::expected<std::vector<Link>, std::string> links();

}  // namespace app_lib::platform::netlink
