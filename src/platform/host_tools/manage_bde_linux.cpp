#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/fs/mount_table.h"
#include "platform/devices/host_sources.h"
#include "platform/host_tools/scripts.h"

namespace app_lib::platform::host_tools {

namespace drive_encryption {

// The block device the root file system lies on, as "MAJOR:MINOR": the root
// folder's own device, or (for a file system with a device number of its own,
// such as btrfs) the device its mount names.
std::optional<std::string> root_device() {
  struct stat st {};
  if (::stat("/", &st) == 0 && ::major(st.st_dev) != 0)
    return fmt::format("{}:{}", ::major(st.st_dev), ::minor(st.st_dev));
  for (const auto& mount : platform::mounts::read()) {
    if (mount.mount_point != "/") continue;
    struct stat dev {};
    if (::stat(mount.source.c_str(), &dev) == 0 && S_ISBLK(dev.st_mode))
      return fmt::format("{}:{}", ::major(dev.st_rdev), ::minor(dev.st_rdev));
  }
  return std::nullopt;
}

// Whether the block device (its folder in the device tree) is an encrypted
// mapping, or is made of one (a volume group on an encrypted disk ...).
bool encrypted(const std::filesystem::path& device, int depth = 0) {
  if (depth > 8) return false;
  auto uuid = platform::fs::read_text_up_to(device / "dm" / "uuid", 4096);
  if (uuid && uuid->starts_with("CRYPT-")) return true;
  std::error_code ec;
  for (const auto& slave : std::filesystem::directory_iterator(device / "slaves", ec))
    if (encrypted(slave.path(), depth + 1)) return true;
  return false;
}

}  // namespace drive_encryption

// The encryption of the drive the system runs from, in the lines the status
// listing has: a root file system on an encrypted mapping is protected.
int manage_bde(std::span<const std::string> args, ToolIo& io) {
  if (args.empty() || (args[0] != "-status" && args[0] != "-Status")) {
    io.out += "This tool only shows the status of the system drive on this computer.\n";
    return 1;
  }
  const auto device = drive_encryption::root_device();
  const auto folder = host_sources().sysfs / "dev" / "block" / (device ? *device : std::string());
  std::error_code ec;
  if (!device || !std::filesystem::is_directory(folder, ec))
    return not_on_this_computer("record of the drive the system runs from", io);
  const bool on = drive_encryption::encrypted(folder);
  io.out += fmt::format("Volume {} [/]\n\n", args.size() > 1 ? args[1] : std::string("/"));
  io.out += fmt::format("    {:<22}{}\n", "Conversion Status:", on ? "Fully Encrypted" : "Fully Decrypted");
  io.out += fmt::format("    {:<22}{}\n", "Percentage Encrypted:", on ? "100.0%" : "0.0%");
  io.out += fmt::format("    {:<22}{}\n\n", "Protection Status:", on ? "Protection On" : "Protection Off");
  return 0;
}

}  // namespace app_lib::platform::host_tools
