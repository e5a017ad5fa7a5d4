// The mount table as Debian writes it, and the disks chosen from it: on
// fixture tables, and on this computer's own table against df.
#include "platform/fs/mount_table.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/devices/system_info.h"
#include "platform/fs/drives.h"

namespace app_lib::platform {
namespace {

// A desktop's table: the root and /boot/efi on a disk, /home as a btrfs
// subvolume mount and a bind mount of it, a USB stick whose folder has a
// blank, a snap's image, an NFS share, the pseudo file systems, and a line
// that is no mount.
constexpr std::string_view kDesktop =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "23 28 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
    "24 28 0:5 / /dev rw,nosuid,relatime shared:8 - devtmpfs udev rw,size=8096k,mode=755\n"
    "26 28 0:25 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1638k,mode=755\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "31 28 8:1 / /boot/efi rw,relatime shared:30 - vfat /dev/sda1 rw,fmask=0077\n"
    "33 28 0:40 /@home /home rw,relatime shared:31 - btrfs /dev/nvme0n1p3 rw,space_cache=v2,subvol=/@home\n"
    "34 28 0:40 /@home/share /srv/share rw,relatime shared:31 - btrfs /dev/nvme0n1p3 rw,subvol=/@home\n"
    "35 28 7:3 / /snap/core22/1380 ro,nodev,relatime shared:32 - squashfs /dev/loop3 ro\n"
    "36 28 8:17 / /media/ana/MY\\040STICK rw,nosuid,nodev,relatime shared:40 - exfat /dev/sdb1 rw,uid=1000\n"
    "37 28 0:50 / /mnt/share rw,relatime shared:41 - nfs4 server:/export rw,vers=4.2\n"
    "38 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 rw\n"
    "no mount here\n"
    "39 28 8:2 /var/lib/x /var/lib/x rw,relatime - ext4\n";

TEST(MountTable, ReadsEveryMountWithItsEscapesUndone) {
  const auto table = mounts::parse(kDesktop);
  ASSERT_EQ(table.size(), 12u) << "the line that is no mount and the one without its source are passed over";
  EXPECT_EQ(table[4], (mounts::Mount{"8:2", "/", "/", "ext4", "/dev/sda2"}));
  EXPECT_EQ(table[6], (mounts::Mount{"0:40", "/@home", "/home", "btrfs", "/dev/nvme0n1p3"}));
  EXPECT_EQ(table[9].mount_point, "/media/ana/MY STICK");
  EXPECT_EQ(mounts::unescape_field("a\\011b\\134c\\04"), "a\tb\\c\\04") << "a cut escape stays as written";
  EXPECT_TRUE(mounts::read("/nonexistent/mountinfo").empty());
}

TEST(MountTable, TheDisksAreTheRootAndEachDevicesFileSystemOnce) {
  const auto disks = disks_of(mounts::parse(kDesktop));
  std::vector<std::string> mounts;
  for (const auto& d : disks) mounts.push_back(d.mount);
  EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/boot/efi", "/home", "/media/ana/MY STICK"}));
  EXPECT_EQ(disks.back().root, std::filesystem::path("/media/ana/MY STICK"));

  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> mounts;
  } cases[] = {
      {"a container's overlay root is still the disk",
       "1 0 0:60 / / rw - overlay overlay rw,lowerdir=/a\n2 1 0:61 / /proc rw - proc proc rw\n", {"/"}},
      {"no table at all: the root alone", "", {"/"}},
      {"a later mount hides the earlier one on the same folder",
       "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n2 1 8:3 / /data rw - ext4 /dev/sda3 rw\n"
       "3 1 0:70 / /data rw - tmpfs tmpfs rw\n",
       {"/"}},
      {"a device mounted whole is named where it is whole, not at its bind mount",
       "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n2 1 8:3 /sub /a rw - ext4 /dev/sda3 rw\n"
       "3 1 8:3 / /z rw - ext4 /dev/sda3 rw\n",
       {"/", "/z"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& d : disks_of(mounts::parse(c.table))) got.push_back(d.mount);
    EXPECT_EQ(got, c.mounts) << c.what;
  }
}

// What df says of a folder: its mount point and the bytes available to this
// account.
std::pair<std::string, std::uint64_t> df_of(const std::string& folder) {
  const std::string command = "df -B1 --output=target,avail '" + folder + "' 2>/dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (!out) return {};
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  ::pclose(out);
  std::istringstream lines(text);
  std::string header, target;
  std::uint64_t avail = 0;
  std::getline(lines, header);
  lines >> target >> avail;
  return {target, avail};
}

TEST(MountTable, ThisComputersDisksAreWhatDfSees) {
  if (std::getenv("CORVANTIS_DRIVES")) GTEST_SKIP() << "the drives are set by the environment";
  const auto disks = drives();
  ASSERT_FALSE(disks.empty());
  EXPECT_EQ(disks.front().mount, "/");
  for (const auto& disk : disks) {
    const auto [target, avail] = df_of(disk.mount);
    EXPECT_EQ(target, disk.mount) << "each disk is a mount point of its own";
    const auto space = system_info::disk_space(disk.root);
    ASSERT_TRUE(space) << disk.mount;
    // The free space is what df calls available (not the blocks kept for the
    // administrator), within what other programs write meanwhile.
    const std::uint64_t apart = space->free_bytes > avail ? space->free_bytes - avail : avail - space->free_bytes;
    EXPECT_LE(apart, std::uint64_t{256} << 20) << disk.mount << ": " << space->free_bytes << " vs " << avail;
  }
}

}  // namespace
}  // namespace app_lib::platform
