#include "platform/system/secure_boot.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/fs/fs.h"

namespace app_lib::platform::secure_boot {

namespace {

// The firmware's global-variable GUID, under which it keeps SecureBoot.
constexpr std::string_view kVariable = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

}  // namespace

State read(const std::filesystem::path& sysfs) {
  std::error_code ec;
  // Without the firmware folder the tree is not the kernel's (or not there):
  // nothing can be told. With it, a missing efi folder is a BIOS start.
  if (!std::filesystem::is_directory(sysfs / "firmware", ec))
    return {Firmware::Unreadable, 0, fmt::format("{} has no firmware folder", sysfs.string())};
  const auto efi = sysfs / "firmware" / "efi";
  if (!std::filesystem::is_directory(efi, ec)) return {Firmware::NoUefi, 0, {}};
  const auto vars = efi / "efivars";
  if (!std::filesystem::is_directory(vars, ec) || std::filesystem::is_empty(vars, ec))
    return {Firmware::Unreadable, 0, "the firmware's variables are not mounted (efivarfs)"};
  const auto file = vars / kVariable;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
    return {Firmware::NoSecureBoot, 0, {}};
  auto bytes = fs::read_text_up_to(file, 64);
  if (!bytes) return {Firmware::Unreadable, 0, "the firmware's SecureBoot variable could not be read"};
  if (bytes->size() != 5)
    return {Firmware::Unreadable, 0,
            fmt::format("the firmware's SecureBoot variable has {} bytes, not 5", bytes->size())};
  const auto value = static_cast<std::uint8_t>((*bytes)[4]);
  if (value == 1) return {Firmware::On, 1, {}};
  if (value == 0) return {Firmware::Off, 0, {}};
  return {Firmware::Other, value, {}};
}

}  // namespace app_lib::platform::secure_boot
