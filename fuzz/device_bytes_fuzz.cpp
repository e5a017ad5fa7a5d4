// Feeds arbitrary bytes to the readers of what devices and the device
// manager hand over: a display's identification block, a file of the device
// manager's database, and GRUB's menu and environment block. Each read ends
// with a value or none and keeps within its bounds.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/devices/edid.h"
#include "platform/system/grub_menu.h"
#include "platform/devices/udev_data.h"

namespace grub = app_lib::platform::grub;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto monitor = app_lib::platform::edid::read_monitor(std::span(data, size))) {
    if (monitor->name.size() > 13 || (monitor->maker.size() != 0 && monitor->maker.size() != 3)) std::abort();
    for (char c : monitor->name) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
  }
  const auto properties = app_lib::platform::udev_data::read_properties(bytes);
  if (properties.size() > app_lib::platform::udev_data::kMostProperties) std::abort();
  for (const auto& [key, value] : properties) {
    if (key.empty() || value.find('\n') != std::string::npos) std::abort();
  }
  const auto menu = grub::menu_of(bytes);
  if (menu.tester_id && menu.tester_id->empty() && menu.tester_title.empty()) std::abort();
  if (auto block = grub::env_with(bytes, "next_entry", std::string("memtest86+"))) {
    if (block->size() != grub::kEnvSize || grub::env_value(*block, "next_entry") != "memtest86+") std::abort();
  }
  return 0;
}
