#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int bcdedit(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("boot manager", io);
}

}  // namespace app_lib::platform::host_tools
