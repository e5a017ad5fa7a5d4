#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int manage_bde(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("drive encryption tool", io);
}

}  // namespace app_lib::platform::host_tools
