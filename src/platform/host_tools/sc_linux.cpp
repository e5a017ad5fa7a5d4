#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

// This computer's updates come from its package manager, not from a service
// this tool can start or set up.
int sc(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("Windows Update service: its updates come from its package manager", io);
}

}  // namespace app_lib::platform::host_tools
