/*
 * Builds the list of mounted volumes by joining the mount table, the block device folders of sysfs
 * and the device database on the mount's device number. A first pass over the mounts finds the
 * disk behind "/", because the `system` flag of each volume depends on it; a second pass fills one
 * record per device. The lasting identities come from the database first, then from the links
 * under /dev/disk or, for the serial, from the USB device's folder.
 */
#include "platform/devices/usb_drives.h"

#include <array>
#include <cctype>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/fs/mount_table.h"

namespace app_lib::platform::usb {

namespace {

namespace fs = std::filesystem;

// The folders where the system keeps its own parts.
constexpr std::array<std::string_view, 9> kSystemMounts = {"/",     "/boot", "/boot/efi", "/usr", "/var",
                                                           "/home", "/opt",  "/srv",      "/efi"};

std::vector<mounts::Mount> read_mount_table(const SystemTree& tree) {
  return mounts::read(tree.proc / "self" / "mountinfo");
}

// An unreadable file gives the same empty text as an empty first line, so callers can compare the
// result with "1" or "5" directly.
std::string first_line(const fs::path& file) {
  auto text = read_small_text(file, 4096);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// The device database's properties of a block device ("E:KEY=value" lines).
std::vector<std::pair<std::string, std::string>> udev_properties(const SystemTree& tree,
                                                                 const std::string& number) {
  std::vector<std::pair<std::string, std::string>> out;
  auto text = read_small_text(tree.udev / "data" / ("b" + number), 1 << 16);
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("E:")) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // In "E:ID_BUS=usb" the '=' is at 8, so the key is the 6 characters from 2, "ID_BUS". The
    // prefix keeps `eq` at 2 or more.
    out.emplace_back(line.substr(2, eq - 2), line.substr(eq + 1));
  }
  return out;
}

std::string udev_value(const std::vector<std::pair<std::string, std::string>>& props, std::string_view key) {
  for (const auto& [k, v] : props)
    if (k == key) return v;
  return {};
}

// The name under /dev/disk/<folder> whose link leads to the device ("\x20"
// escapes undone); empty when none does.
std::string name_by_link(const SystemTree& tree, std::string_view folder, const std::string& device) {
  std::error_code ec;
  // A folder that cannot be opened sets `ec`, which ends the loop before its first round.
  for (fs::directory_iterator it(tree.dev / "disk" / std::string(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(it->path(), link_ec);
    // Only the link's last component counts: "../../sdb1" leads to "sdb1".
    if (link_ec || target.filename().string() != device) continue;
    const auto name = it->path().filename().string();
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // In "My\x20Disk" the backslash is at 2: "20" is read as hex and becomes a space, `i` moves
      // on by 3 and the loop's own step passes the fourth character. When stoi throws, the
      // backslash is copied as it stands.
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
        try {
          out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
          i += 3;
          continue;
        } catch (...) {
        }
      }
      out.push_back(name[i]);
    }
    return out;
  }
  return {};
}

// The serial of the USB device that holds the disk: the nearest folder above
// the disk that has both a serial and a vendor id.
std::string usb_serial_above(const fs::path& disk_folder, const fs::path& devices_root) {
  fs::path at = disk_folder;
  // Starts at the disk's parent and stops at the devices root, at the top of the path or after 12
  // steps, so it also ends when `devices_root` is empty because it could not be resolved.
  for (int up = 0; up < 12 && at.has_parent_path() && at != at.parent_path(); ++up) {
    at = at.parent_path();
    if (at == devices_root) break;
    std::error_code ec;
    if (fs::exists(at / "idVendor", ec) && fs::exists(at / "serial", ec)) return first_line(at / "serial");
  }
  return {};
}

// What sysfs tells of one block device. For a partition `disk` names its parent; for a whole disk
// `device` and `disk` are the same.
struct BlockFacts {
  std::string device;
  std::string disk;
  fs::path disk_folder;
  DriveKind kind = DriveKind::Other;
  bool on_usb = false;
};

std::optional<BlockFacts> block_facts(const SystemTree& tree, const std::string& number) {
  std::error_code ec;
  // The entry is a link; resolving it gives the real device path, whose components show the parent
  // disk and the bus. Mounts without a block device, such as tmpfs, have no entry and end here.
  const auto folder = fs::canonical(tree.sys / "dev" / "block" / number, ec);
  if (ec) return std::nullopt;
  BlockFacts facts;
  facts.device = folder.filename().string();
  // A partition's folder lies inside its disk's: ".../sdb/sdb1" holds a `partition` file, so the
  // disk is "sdb".
  facts.disk_folder = fs::exists(folder / "partition", ec) ? folder.parent_path() : folder;
  facts.disk = facts.disk_folder.filename().string();
  for (const auto& part : facts.disk_folder) {
    const auto name = part.string();
    // The digit is required so that a bus folder such as "usb1" counts, but not just any name that
    // begins with "usb".
    if (name.starts_with("usb") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3])))
      facts.on_usb = true;
  }
  const bool optical =
      facts.disk.starts_with("sr") || first_line(facts.disk_folder / "device" / "type") == "5";
  const bool memory =
      facts.disk.starts_with("loop") || facts.disk.starts_with("ram") || facts.disk.starts_with("zram");
  // Tested before `removable`, because optical drives commonly report a removable medium too and
  // would pass for a stick.
  if (optical || memory)
    facts.kind = DriveKind::Other;
  else if (first_line(facts.disk_folder / "removable") == "1")
    facts.kind = DriveKind::Removable;
  else
    facts.kind = DriveKind::Fixed;
  return facts;
}

}  // namespace

std::vector<MountedVolume> mounted_volumes(const SystemTree& tree) {
  std::vector<MountedVolume> out;
  const auto mounts = read_mount_table(tree);
  // The disk that holds the system's root.
  std::string system_disk;
  // Without a break, the last mount on "/" that has a block device decides. The name stays empty
  // when none has one, and the comparison further down is then left out.
  for (const auto& m : mounts) {
    if (m.mount_point != "/") continue;
    if (auto facts = block_facts(tree, m.device_number)) system_disk = facts->disk;
  }
  std::error_code ec;
  const auto devices_root = fs::canonical(tree.sys / "devices", ec);
  std::set<std::string> seen;
  for (const auto& m : mounts) {
    // `fs_root` is tested first so that a bind mount of a subfolder does not mark its device as
    // seen; otherwise a later whole mount of that device would be dropped.
    if (m.fs_root != "/" || !seen.insert(m.device_number).second) continue;
    auto facts = block_facts(tree, m.device_number);
    if (!facts) continue;
    MountedVolume v;
    v.root = m.mount_point;
    v.device = facts->device;
    v.disk = facts->disk;
    v.kind = facts->kind;
    v.file_system = m.type;
    const auto props = udev_properties(tree, m.device_number);
    if (udev_value(props, "ID_BUS") == "usb") v.on_usb = true;
    // Either source is enough: the database's bus, or a USB bus folder in the device path.
    v.on_usb = v.on_usb || facts->on_usb;
    for (auto mount : kSystemMounts)
      if (v.root == mount) v.system = true;
    if (!system_disk.empty() && v.disk == system_disk) v.system = true;
    v.fs_uuid = udev_value(props, "ID_FS_UUID");
    if (v.fs_uuid.empty()) v.fs_uuid = name_by_link(tree, "by-uuid", v.device);
    v.label = udev_value(props, "ID_FS_LABEL");
    if (v.label.empty()) v.label = name_by_link(tree, "by-label", v.device);
    v.serial = udev_value(props, "ID_SERIAL_SHORT");
    if (v.serial.empty()) v.serial = usb_serial_above(facts->disk_folder, devices_root);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace app_lib::platform::usb
