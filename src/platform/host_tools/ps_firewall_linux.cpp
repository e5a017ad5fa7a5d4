#include <fmt/format.h>

#include "platform/firewall/firewall_store.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

// The profiles as the profile script prints them: one "Name=True|False" line
// each, in the firewall's order.
int ps_firewall(std::span<const std::string>, ToolIo& io) {
  auto store = platform::firewall::load_store();
  if (!store) {
    io.err += store.error() + "\n";
    return 1;
  }
  for (std::size_t i = 0; i < platform::firewall::kProfileNames.size(); ++i)
    io.out += fmt::format("{}={}\r\n", platform::firewall::kProfileNames[i], store->profiles[i] ? "True" : "False");
  return 0;
}

}  // namespace app_lib::platform::host_tools
