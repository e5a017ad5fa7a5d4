#include <fmt/format.h>

#include "platform/devices/device.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace {

// A field of the driver list: its separator and line ends would split it.
std::string driver_field(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '|' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

}  // namespace

// The devices on this computer's buses, one line each as the driver script
// prints them: name|driver|version|date|code|class. The driver is the one
// the kernel bound to the device; the kernel keeps no driver dates.
int ps_drivers(std::span<const std::string>, ToolIo& io) {
  for (const auto& d : device::device_drivers()) {
    io.out += fmt::format("{}|{}|{}|Unknown|{}|{}\n", driver_field(d.name), driver_field(d.driver),
                          driver_field(d.version), d.code, driver_field(d.device_class));
  }
  return 0;
}

}  // namespace app_lib::platform::host_tools
