#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int ps_drivers(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("driver list", io);
}

}  // namespace app_lib::platform::host_tools
