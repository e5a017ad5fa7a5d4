// The USB drives and the internet reading from this computer's own tables:
// a stand-in device tree and mount table for the drives, a listener of the
// test's own for the connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/connected_devices/connected.h"
#include "engine/guards/guards_fixture.h"
#include "platform/devices/device.h"

namespace app_lib::engine::connected_devices {
namespace host_usb_test {

using platform::device::RawVolume;

// A stick, a write-protected card, a USB hard disk (not removable) and the
// system's disk: only the first two are USB drives, by their mount points.
TEST(HostUsbDrives, RemovableUsbVolumesByMountPoint) {
  guards_testing::FakeComputer pc;
  pc.add_disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:1", false);
  pc.mount("8:1", "/", "ext4");
  const auto stick = pc.folder("HOLIDAY");
  pc.add_disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:17", true);
  pc.add_udev("8:17", "E:ID_BUS=usb\nE:ID_FS_UUID=4A1F-03C2\nE:ID_FS_LABEL=HOLIDAY\n");
  pc.mount("8:17", stick.string(), "vfat");
  const auto card = pc.folder("card");
  pc.add_disk("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0", "sdd", "8:49", true);
  pc.write(pc.tree().sys / "class" / "block" / "sdd" / "ro", "1\n");
  pc.mount("8:49", card.string(), "ext4");
  const auto usb_disk = pc.folder("usbdisk");
  pc.add_disk("pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", "8:33", false);
  pc.mount("8:33", usb_disk.string(), "ext4");

  const auto volumes = platform::device::usb_volumes_of(pc.tree());
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].name, stick.string());
  const auto& v = volumes[0].volume;
  EXPECT_EQ(v.state, RawVolume::State::Ready);
  EXPECT_EQ(v.label, "HOLIDAY");
  EXPECT_EQ(v.file_system, "FAT32");
  EXPECT_EQ(v.serial, 0x4A1F03C2u);
  ASSERT_TRUE(v.size_bytes);
  ASSERT_TRUE(v.free_bytes);
  EXPECT_LE(*v.free_bytes, *v.size_bytes);
  EXPECT_FALSE(v.read_only);
  EXPECT_EQ(volumes[1].name, card.string());
  EXPECT_EQ(volumes[1].volume.file_system, "ext4");
  EXPECT_TRUE(volumes[1].volume.read_only);
  EXPECT_EQ(volumes[1].volume.serial, 0u);

  // The card shows them by their folders, the locked one with its warning.
  const auto shown = *drive_named(volumes[0].name, volumes[0].volume);
  EXPECT_EQ(shown.letter, stick.string());
  EXPECT_EQ(shown.label, "HOLIDAY");
  EXPECT_EQ(shown.status, HealthStatus::Ok);
  EXPECT_EQ(shown.identity.size(), 64u);
  EXPECT_EQ(drive_named(volumes[1].name, volumes[1].volume)->status, HealthStatus::Warning);

  // Unmounted, nothing is listed.
  pc.unmount_all();
  EXPECT_TRUE(platform::device::usb_volumes_of(pc.tree()).empty());
}

// A host that takes the connection, or refuses it, answers; an address on
// this computer says nothing of the internet; no host name, no answer.
TEST(HostInternet, AConnectionToTheProbeAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  const auto port = ntohs(at.sin_port);

  using Probe = platform::device::ReachProbe;
  const auto local = [&](std::uint16_t p, bool judged) {
    Probe probe{"127.0.0.1", p};
    probe.beyond_this_network = judged;
    return platform::device::reaches(probe);
  };
  EXPECT_EQ(local(port, false), std::optional<bool>(true));
  EXPECT_EQ(local(port, true), std::nullopt);
  ::close(listener);
  // Nothing listens now: the refusal is the host's answer.
  EXPECT_EQ(local(port, false), std::optional<bool>(true));
  EXPECT_EQ(platform::device::reaches(Probe{"", 443}), std::nullopt);
}

}  // namespace host_usb_test
}  // namespace app_lib::engine::connected_devices
