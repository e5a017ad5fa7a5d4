#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int ps_firewall(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("firewall profiles", io);
}

}  // namespace app_lib::platform::host_tools
