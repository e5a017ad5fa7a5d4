/*
 * Refuses any restore-point request with one sentence and exit code 1.
 */
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

int ps_restore_points(std::span<const std::string>, ToolIo& io) {
  return not_on_this_computer("restore points", io);
}

}  // namespace app_lib::platform::host_tools
