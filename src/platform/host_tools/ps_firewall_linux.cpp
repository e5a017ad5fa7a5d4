#include <fmt/format.h>

#include "platform/firewall/firewall_store.h"
#include "platform/firewall/live_ruleset.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

// The profiles as the profile script prints them: one "Name=True|False" line
// each, in the firewall's order, as the packet filter enforces them (one for
// every network here).
int ps_firewall(std::span<const std::string>, ToolIo& io) {
  auto live = platform::firewall::live_status();
  if (!live) {
    io.err += fmt::format("The packet filter could not be asked: {}\n", live.error());
    return 1;
  }
  for (const auto name : platform::firewall::kProfileNames)
    io.out += fmt::format("{}={}\r\n", name, live->inbound_dropped ? "True" : "False");
  return 0;
}

}  // namespace app_lib::platform::host_tools
