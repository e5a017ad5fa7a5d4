// The mounted volumes as the USB guard sees them: where each is mounted, the
// disk behind it and whether that disk sits on the USB bus, and the lasting
// identities of the volume (its file system's UUID, the device's serial) by
// which a person trusts it. Read from the mount table, the device tree and
// the device database of `SystemTree`.
#pragma once

#include <string>
#include <vector>

#include "platform/process/process_watch.h"

namespace app_lib::platform::usb {

enum class DriveKind {
  Removable,  // the disk says its medium can be taken out (a stick, a card)
  Fixed,      // a disk that stays (a USB hard disk, an inner disk)
  Other,      // optical drives, memory disks: never a USB drive
};

struct MountedVolume {
  // The folder it is mounted on, as the mount table names it.
  std::string root;
  // The kernel's name of the volume ("sdb1") and of its disk ("sdb").
  std::string device;
  std::string disk;
  DriveKind kind = DriveKind::Other;
  bool on_usb = false;
  // On the disk that holds the system's own root, or mounted where the
  // system keeps its own parts (/, /boot, /usr, /var, /home ...).
  bool system = false;
  // Empty when the system does not know them.
  std::string fs_uuid;
  std::string serial;
  std::string label;
  std::string file_system;
};

// The mounted block volumes, each device once (its first whole mount), in
// the mount table's order. Mounts of pseudo file systems, network shares and
// parts of a file system mounted elsewhere are left out.
std::vector<MountedVolume> mounted_volumes(const SystemTree& tree);

}  // namespace app_lib::platform::usb
