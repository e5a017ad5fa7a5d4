#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int msiexec(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("installer service", io);
}

}  // namespace app_lib::platform::host_tools
