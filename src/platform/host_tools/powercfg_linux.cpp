#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int powercfg(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("per-app battery record", io);
}

}  // namespace app_lib::platform::host_tools
