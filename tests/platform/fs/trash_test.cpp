// Which trash takes a file: found from the mount table, on fixture tables laid
// out as Debian writes them and on this computer's own table against stat(1).
#include "platform/fs/trash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_folder.h"

namespace app_lib::platform {
namespace trash_test {
namespace {

// A container or live system whose root is an overlay (its files report the
// lower or upper layer's device, its folders the overlay's), with the home
// folders on it.
constexpr std::string_view kOverlayMounts =
    "412 390 0:52 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/l,upperdir=/u/upper,workdir=/u/work\n"
    "413 412 0:55 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
    "414 412 0:56 / /tmp rw,nosuid,nodev - tmpfs tmpfs rw\n"
    "415 412 8:17 / /media/ana/STICK rw,nosuid,nodev,relatime - vfat /dev/sdb1 rw,uid=1000\n";

// A desktop: the root on a disk, /home a btrfs subvolume, a stick whose name
// has a blank, and a second mount over the same stick's folder.
constexpr std::string_view kDesktopMounts =
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "33 28 0:40 /@home /home rw,relatime shared:31 - btrfs /dev/nvme0n1p3 rw,subvol=/@home\n"
    "36 28 8:17 / /media/ana/MY\\040STICK rw,nosuid,nodev - exfat /dev/sdb1 rw\n"
    "37 28 8:33 / /media/ana/ST rw,nosuid,nodev - vfat /dev/sdc1 rw\n"
    "38 36 8:49 / /media/ana/MY\\040STICK rw,nosuid,nodev - vfat /dev/sdd1 rw\n";

TEST(TrashPlace, TheMountTableTellsTheFilesMount) {
  const std::filesystem::path home = "/home/ana/.local/share/Trash";
  struct Case {
    const char* why;
    std::string_view table;
    const char* folder;
    trash::Place place;
  };
  const Case cases[] = {
      {"the person's own folder on an overlay root", kOverlayMounts, "/home/ana/Documents",
       {home, "/", true}},
      {"a memory file system of its own", kOverlayMounts, "/tmp/work", {"/tmp/.Trash-1000", "/tmp", false}},
      {"a stick", kOverlayMounts, "/media/ana/STICK/docs", {"/media/ana/STICK/.Trash-1000", "/media/ana/STICK", false}},
      {"the home subvolume", kDesktopMounts, "/home/ana/Pictures/2026", {home, "/home", true}},
      {"the root file system, away from home", kDesktopMounts, "/srv/data", {"/.Trash-1000", "/", false}},
      {"the last mount over a folder", kDesktopMounts, "/media/ana/MY STICK/a",
       {"/media/ana/MY STICK/.Trash-1000", "/media/ana/MY STICK", false}},
      {"a name that only begins like a mount point", kDesktopMounts, "/media/ana/STICK2/a", {"/.Trash-1000", "/", false}},
      {"no table at all", "", "/home/ana/Documents", {home, "/", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto table = mounts::parse(c.table);
    EXPECT_EQ(trash::place_for(c.folder, home, table, 1000), c.place);
  }
  // Without a home trash the file's own mount keeps it.
  EXPECT_EQ(trash::place_for("/home/ana/Documents", {}, mounts::parse(kOverlayMounts), 1000),
            (trash::Place{"/.Trash-1000", "/", false}));
}

TEST(TrashPlace, ThisComputersMountIsTheOneStatNames) {
  test_support::TempFolder temp;
  const auto folder = std::filesystem::canonical(temp.path());
  std::string named;
  if (FILE* out = ::popen(("stat -c %m '" + folder.string() + "'").c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), out)) named += buffer.data();
    ::pclose(out);
  }
  while (!named.empty() && named.back() == '\n') named.pop_back();
  ASSERT_FALSE(named.empty()) << "stat could not name the mount";
  EXPECT_EQ(trash::place_for(folder).top, std::filesystem::path(named));
}

}  // namespace
}  // namespace trash_test
}  // namespace app_lib::platform
