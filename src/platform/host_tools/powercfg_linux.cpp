#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

// Linux keeps no record of the energy each app drew on battery, so there is
// no such record to write; the sentence is what the usage page shows.
int powercfg(std::span<const std::string> args, ToolIo& io) {
  if (!args.empty() && (args[0] == "/srumutil" || args[0] == "/SRUMUTIL")) {
    io.out += "This computer keeps no record of how much battery each app uses.\n";
    return 1;
  }
  io.out += "Invalid Parameters -- try \"/?\" for help\n";
  return 1;
}

}  // namespace app_lib::platform::host_tools
