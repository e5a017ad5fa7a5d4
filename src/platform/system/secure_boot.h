// Whether the computer's firmware starts only signed boot loaders (Secure
// Boot), as the firmware itself keeps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace app_lib::platform::secure_boot {

enum class Firmware {
  On,            // UEFI, Secure Boot enforced
  Off,           // UEFI, Secure Boot not enforced
  NoSecureBoot,  // UEFI whose firmware keeps no Secure Boot setting at all
  NoUefi,        // the computer started without UEFI (a BIOS start)
  Other,         // the firmware keeps a value that is neither on nor off
  Unreadable,    // the computer cannot tell (`why` says what failed)
};

struct State {
  Firmware firmware = Firmware::Unreadable;
  std::uint32_t value = 0;  // the firmware's value, for Other
  std::string why;          // for Unreadable
};

// Read from the firmware tree below `sysfs` ("/sys" for this computer's own):
// the EFI variable SecureBoot (4 attribute bytes, then the value byte).
State read(const std::filesystem::path& sysfs = "/sys");

}  // namespace app_lib::platform::secure_boot
