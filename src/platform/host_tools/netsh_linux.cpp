#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int netsh(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("firewall tool", io);
}

}  // namespace app_lib::platform::host_tools
