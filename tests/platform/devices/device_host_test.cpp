// The device readings on this computer's own sources, laid out as small
// fixture trees: the memory figures, the drivers of the devices on each bus
// with the device manager's database, a display's identification block, the
// interfaces among the kernel's links, and the readers of the device-given
// bytes (identification blocks, database files).
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "engine/temp_folder.h"
#include "platform/devices/device.h"
#include "platform/devices/edid.h"
#include "platform/devices/host_sources.h"
#include "platform/system/paths.h"
#include "platform/devices/udev_data.h"
#include "platform/devices/v4l2.h"

namespace app_lib::platform::device_host_testing {
namespace {

namespace fs = std::filesystem;
using device::DeviceDriver;

// Readers that take their source folder as an argument are given trees built in a temporary
// folder, with put for files, link for driver bindings and edid_block for display bytes. The disk
// query takes no folder, so its test points the process-wide folders and host sources at such a
// tree. The byte readers get blocks and text made in memory, and the video query is asked about
// fixed paths.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  // Opening the stream empties an existing file, so a second put replaces the text; the memory and
  // disk tests rely on this. The view is written by its length, which keeps the zero bytes of an
  // identification block.
  std::ofstream(file, std::ios::binary) << text;
}

// The place of the link comes first and its target second, the reverse of create_symlink. The
// target need not exist, and for several drivers below it never does.
void link(const fs::path& at, const fs::path& target) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// An identification block naming its maker and monitor; `name` of 13 bytes
// at most.
std::vector<std::uint8_t> edid_block(std::string_view name, std::uint8_t tag = 0xFC) {
  std::vector<std::uint8_t> b(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(header), std::end(header), b.begin());
  // Three letters of five bits each, A being 1, high byte first: 4, 5 and 12 are 00100 00101
  // 01100, which is 0x10AC.
  b[8] = 0x10;  // "DEL": 4, 5, 12
  b[9] = 0xAC;
  b[54] = 0x01;  // a timing descriptor first: not a name
  // Descriptors are 18 bytes long and start at byte 54, so the second begins at 72. Its first
  // three bytes stay zero, which marks it as something other than a timing; the fourth is the tag
  // and the text starts at offset 5.
  b[72 + 3] = tag;
  std::size_t i = 0;
  for (; i < name.size() && i < 13; ++i) b[72 + 5 + i] = static_cast<std::uint8_t>(name[i]);
  // A name shorter than the field ends with a line feed and is then padded with spaces: "X"
  // becomes X, 0x0A and eleven spaces. A name of 13 bytes fills the field and gets neither.
  if (i < 13) b[72 + 5 + i++] = 0x0A;
  for (; i < 13; ++i) b[72 + 5 + i] = 0x20;
  return b;
}

TEST(HostMemory, SizeControllerCountsAndStart) {
  test_support::TempFolder temp;
  const auto meminfo = temp.path() / "meminfo";
  const auto stat = temp.path() / "stat";
  const auto mc = temp.path() / "edac" / "mc";
  put(meminfo, "MemTotal:       24678064 kB\nMemFree:         1000 kB\n");
  put(stat, "cpu  1 2 3\nbtime 1767225600\nprocesses 9\n");
  auto m = device::memory_from(meminfo, mc, stat);
  EXPECT_EQ(m.total_bytes, 24678064ull * 1024);
  EXPECT_EQ(m.corrected, std::nullopt);  // no controller reports counts
  EXPECT_EQ(m.started_at, 1767225600);

  put(mc / "mc0" / "ce_count", "3\n");
  put(mc / "mc0" / "ue_count", "0\n");
  put(mc / "mc1" / "ce_count", "2\n");
  put(mc / "mc1" / "ue_count", "1\n");
  put(mc / "power" / "ce_count", "7\n");  // not a controller
  m = device::memory_from(meminfo, mc, stat);
  // The sums run over both controllers: 3 + 2 corrected and 0 + 1 uncorrected. Had the power
  // folder been counted too, the first would be 12.
  EXPECT_EQ(m.corrected, 5u);
  EXPECT_EQ(m.uncorrected, 1u);

  // A figure that is not a number, or a stat file that is not there, gives no value instead of a
  // zero that could pass for a reading.
  put(meminfo, "MemTotal: lots\n");
  EXPECT_EQ(device::memory_from(meminfo, mc, temp.path() / "none").total_bytes, std::nullopt);
  EXPECT_EQ(device::memory_from(meminfo, mc, temp.path() / "none").started_at, std::nullopt);
}

// smartctl's status bits: a disk whose kind it cannot tell or that it cannot
// open gives no figures; only for a person without root is that a refusal.
TEST(HostDisks, SmartctlsStatusDecidesBetweenFiguresAndNone) {
  test_support::TempFolder temp;
  // These settings belong to the whole process, so both are kept here to be put back once the
  // queries are done.
  const auto saved_folders = platform::folders();
  const auto saved_sources = platform::host_sources();
  auto folders = saved_folders;
  folders.tools = temp.path() / "tools";
  folders.root = temp.path() / "root";
  platform::set_folders(folders);
  auto sources = saved_sources;
  sources.sysfs = temp.path() / "sys";
  platform::set_host_sources(sources);
  // Writing a file below it creates the device folder. No model file is added, which the check of
  // the disk's name at the end depends on. The kernel gives size in sectors of 512 bytes, so 2048
  // is 1 MiB.
  put(sources.sysfs / "block" / "vda" / "device" / "x", "");
  put(sources.sysfs / "block" / "vda" / "size", "2048\n");
  const auto tool = folders.tools / "smartctl";
  struct Case {
    std::string script;
    std::optional<std::uint32_t> error;  // of the reliability query
    std::optional<std::uint64_t> temperature;
  };
  // Each script plays smartctl's output and exit status. Status 0 with figures gives a row and
  // status 1 an invalid class. Status 2 depends on who runs the test: root already has every
  // right, so a disk it cannot open is no refusal, while anyone else is told access was denied.
  const std::vector<Case> cases = {
      {"printf '{\"smart_status\":{\"passed\":true},\"temperature\":{\"current\":37}}'; exit 0", std::nullopt, 37u},
      {"printf '{\"smartctl\":{\"exit_status\":1}}'; exit 1", device::kQueryInvalidClass, std::nullopt},
      {"exit 2", ::geteuid() == 0 ? device::kQueryInvalidClass : device::kQueryAccessDenied, std::nullopt},
  };
  for (const auto& c : cases) {
    put(tool, "#!/bin/sh\n" + c.script + "\n");
    // A newly written file has no execute bit, and without it the tool could not be started.
    fs::permissions(tool, fs::perms::owner_all);
    const auto rows = device::storage_query("ROOT\\Microsoft\\Windows\\Storage",
                                            "SELECT * FROM MSFT_StorageReliabilityCounter",
                                            std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (c.error) {
      ASSERT_FALSE(rows.has_value()) << c.script;
      EXPECT_EQ(rows.error(), *c.error) << c.script;
    } else {
      ASSERT_TRUE(rows.has_value()) << c.script;
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ((*rows)[0].at("Temperature").unsigned_number, *c.temperature);
    }
  }
  // The tool is still the last case's script, ending with 2. The disk is listed all the same, so
  // naming it does not hang on smartctl's figures.
  const auto named = device::storage_query("ROOT\\Microsoft\\Windows\\Storage",
                                           "SELECT * FROM MSFT_PhysicalDisk", std::chrono::steady_clock::now() + std::chrono::seconds(20));
  // Put back before the checks below, because a failed ASSERT leaves the test at once and later
  // tests would then read this temporary tree.
  platform::set_host_sources(saved_sources);
  platform::set_folders(saved_folders);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ((*named)[0].at("FriendlyName").text, "vda");  // no model: the kernel's name
}

TEST(HostDrivers, EveryBusWithItsBoundDriver) {
  test_support::TempFolder temp;
  const auto sys = temp.path() / "sys";
  const auto udev = temp.path() / "udev";
  const auto devices = sys / "devices" / "pci0000:00";
  // A network adapter bound to its driver, whose module names a version.
  put(devices / "0000:00:03.0" / "class", "0x020000\n");
  put(devices / "0000:00:03.0" / "vendor", "0x8086\n");
  put(devices / "0000:00:03.0" / "device", "0x15b8\n");
  // The driver's name is the last part of the link's target, here e1000e.
  link(devices / "0000:00:03.0" / "driver", sys / "bus" / "pci" / "drivers" / "e1000e");
  // The version is found through the driver's module link. Where there is none, the kernel release
  // handed to drivers_from_sysfs is expected instead.
  link(sys / "bus" / "pci" / "drivers" / "e1000e" / "module", sys / "module" / "e1000e");
  put(sys / "module" / "e1000e" / "version", "3.2.6-k\n");
  // The database file is named by a plus sign, the bus and the slot. Its model name takes the
  // place of the plain "PCI device 8086:15b8" this adapter would otherwise get.
  put(udev / "+pci:0000:00:03.0", "I:1\nE:ID_VENDOR_FROM_DATABASE=Intel Corporation\n"
                                  "E:ID_MODEL_FROM_DATABASE=Ethernet Connection I219-V\n");
  // A display adapter with no driver: it does nothing without one.
  put(devices / "0000:00:02.0" / "class", "0x030000\n");
  put(devices / "0000:00:02.0" / "vendor", "0x1234\n");
  put(devices / "0000:00:02.0" / "device", "0x1111\n");
  // A host bridge needs none.
  put(devices / "0000:00:00.0" / "class", "0x060000\n");
  put(devices / "0000:00:00.0" / "vendor", "0x8086\n");
  put(devices / "0000:00:00.0" / "device", "0x0d57\n");
  for (const auto* slot : {"0000:00:00.0", "0000:00:02.0", "0000:00:03.0"})
    link(sys / "bus" / "pci" / "devices" / slot, devices / slot);
  // An older-style virtual disk's PCI function of a virtual machine, with no
  // driver: it does nothing without one.
  put(devices / "0000:00:05.0" / "class", "0x010000\n");
  // No database file describes this device, yet a readable name is expected from its numbers,
  // unlike 1234:1111 above, which is shown by the numbers themselves.
  put(devices / "0000:00:05.0" / "vendor", "0x1af4\n");
  put(devices / "0000:00:05.0" / "device", "0x1001\n");
  link(sys / "bus" / "pci" / "devices" / "0000:00:05.0", devices / "0000:00:05.0");
  // A virtual network device of a virtual machine, driver built in.
  put(sys / "bus" / "virtio" / "devices" / "virtio0" / "device", "0x0001\n");
  link(sys / "bus" / "virtio" / "devices" / "virtio0" / "driver", sys / "bus" / "virtio" / "drivers" / "virtio_net");
  // A USB camera with two interfaces, one bound; a USB device none of whose
  // interfaces has a driver.
  const auto usb = sys / "bus" / "usb" / "devices";
  put(usb / "1-1" / "product", "Integrated Camera\n");
  put(usb / "1-1:1.0" / "bInterfaceClass", "0e\n");
  // One bound interface is enough for the whole camera: its two interfaces make a single row with
  // code 0, although 1-1:1.1 has no driver.
  link(usb / "1-1:1.0" / "driver", sys / "bus" / "usb" / "drivers" / "uvcvideo");
  put(usb / "1-1:1.1" / "bInterfaceClass", "0e\n");
  // With no product text, the name is put together from the two ids, as "USB device abcd:0001".
  put(usb / "1-2" / "idVendor", "abcd\n");
  put(usb / "1-2" / "idProduct", "0001\n");
  put(usb / "1-2:1.0" / "bInterfaceClass", "ff\n");
  // An input device named in its announcement.
  put(sys / "bus" / "hid" / "devices" / "0003:046D:C52B.0001" / "uevent", "HID_ID=0003:046D:C52B\nHID_NAME=Wireless Mouse\n");
  link(sys / "bus" / "hid" / "devices" / "0003:046D:C52B.0001" / "driver", sys / "bus" / "hid" / "drivers" / "hid-generic");

  const auto got = device::drivers_from_sysfs(sys, udev, "6.1.0-test");
  struct Want {
    std::string name, driver, version;
    std::uint32_t code;
    std::string device_class;
  };
  // The order is checked too: PCI devices by slot, then virtio, USB and input devices. Code 28
  // marks a device that lacks a driver it needs; the host bridge has no driver either but keeps
  // code 0.
  const std::vector<Want> wants = {
      {"PCI device 8086:0d57", "", "6.1.0-test", 0, "SYSTEM"},
      {"PCI device 1234:1111", "", "6.1.0-test", 28, "DISPLAY"},
      {"Ethernet Connection I219-V", "e1000e", "3.2.6-k", 0, "NET"},
      {"Virtual disk (PCI)", "", "6.1.0-test", 28, "HDC"},
      {"Virtual network adapter", "virtio_net", "6.1.0-test", 0, "NET"},
      {"Integrated Camera", "uvcvideo", "6.1.0-test", 0, "CAMERA"},
      {"USB device abcd:0001", "", "6.1.0-test", 28, ""},
      {"Wireless Mouse", "hid-generic", "6.1.0-test", 0, "HIDCLASS"},
  };
  // Stops the test on a different count, since the loop below uses one index for both lists.
  ASSERT_EQ(got.size(), wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    EXPECT_EQ(got[i].name, wants[i].name) << i;
    EXPECT_EQ(got[i].driver, wants[i].driver) << wants[i].name;
    EXPECT_EQ(got[i].version, wants[i].version) << wants[i].name;
    EXPECT_EQ(got[i].code, wants[i].code) << wants[i].name;
    EXPECT_EQ(got[i].device_class, wants[i].device_class) << wants[i].name;
  }
}

TEST(HostDisplays, MonitorNamedByItsIdentificationBlock) {
  test_support::TempFolder temp;
  const auto drm = temp.path() / "drm";
  const auto block = edid_block("DELL U2720Q");
  put(drm / "card0-DP-1" / "status", "connected\n");
  put(drm / "card0-DP-1" / "enabled", "enabled\n");
  put(drm / "card0-DP-1" / "modes", "3840x2160\n");
  // Built from the iterator pair so that the zero bytes are kept; a C string would end at the
  // header's first byte.
  put(drm / "card0-DP-1" / "edid", std::string(block.begin(), block.end()));
  put(drm / "card0-HDMI-A-1" / "status", "connected\n");
  // A connected display whose block cannot be read is still listed, under its connector's name
  // without the "card0-" in front.
  put(drm / "card0-HDMI-A-1" / "edid", "not an identification block");
  const auto shown = device::displays_from_sysfs(drm);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, "DELL U2720Q");
  EXPECT_EQ(shown[0].technology, 10u);
  EXPECT_EQ(shown[1].name, "HDMI-A-1");
}

TEST(IdentificationBlock, NameAndMakerOrNothing) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    // No value means the whole block is refused. An empty string means it is accepted and its
    // maker read, but it holds no name.
    std::optional<std::string> name;
  };
  auto bad_header = edid_block("X");
  bad_header[0] = 1;
  auto short_block = edid_block("X");
  // One byte short of the 128 a block must have, with everything before it intact.
  short_block.resize(127);
  auto unprintable = edid_block("AB");
  unprintable[72 + 5 + 1] = 0x07;  // a control character ends the name
  const std::vector<Case> cases = {
      {"named", edid_block("LG ULTRAFINE"), "LG ULTRAFINE"},
      {"thirteen bytes, no line end", edid_block("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},
      {"serial, not a name", edid_block("12345", 0xFF), ""},
      {"control character", unprintable, "A"},
      {"wrong header", bad_header, std::nullopt},
      {"short", short_block, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = edid::read_monitor(c.bytes);
    ASSERT_EQ(m.has_value(), c.name.has_value()) << c.what;
    if (!m) continue;
    EXPECT_EQ(m->name, *c.name) << c.what;
    EXPECT_EQ(m->maker, "DEL") << c.what;
  }
}

TEST(DeviceDatabase, PropertiesOnlyFromPropertyLines) {
  // The value begins after the first equals sign, so "Fast = SSD" keeps its own, and the carriage
  // return is dropped. Of two lines with the same key the first wins. A key with a space, an empty
  // key and a line without an equals sign are left out, and the last line counts without a line
  // feed.
  const auto p = udev_data::read_properties(
      "S:disk/by-id/x\nE:ID_MODEL_FROM_DATABASE=Fast = SSD\r\nE:ID_MODEL_FROM_DATABASE=second\n"
      "E:bad key=1\nE:=empty\nE:NO_VALUE\nE:ID_BUS=pci");
  EXPECT_EQ(p, (udev_data::Properties{{"ID_BUS", "pci"}, {"ID_MODEL_FROM_DATABASE", "Fast = SSD"}}));
  std::string many;
  // The keys all differ, so a smaller result comes from the limit and not from repeated keys.
  for (int i = 0; i < 1000; ++i) many += "E:K" + std::to_string(i) + "=v\n";
  EXPECT_EQ(udev_data::read_properties(many).size(), udev_data::kMostProperties);

  test_support::TempFolder temp;
  put(temp.path() / "+pci:1", "E:A=b\n");
  put(temp.path() / "+pci:big", std::string(udev_data::kMostBytes + 1, 'x'));
  EXPECT_EQ(udev_data::properties_of(temp.path(), "+pci:1").at("A"), "b");
  EXPECT_TRUE(udev_data::properties_of(temp.path(), "+pci:big").empty());
  EXPECT_TRUE(udev_data::properties_of(temp.path(), "../+pci:1").empty());
}

// A node that is not there, and one that answers no video question, are
// told apart from a camera; neither is taken for one.
TEST(VideoNodes, OnlyACaptureNodeIsACamera) {
  // /dev/null is present on any ordinary Linux system, so the failed answer can be tested without
  // video hardware.
  const std::pair<const char*, v4l2::Answer::Kind> cases[] = {
      {"/nonexistent/video0", v4l2::Answer::Kind::Missing},
      {"/dev/null", v4l2::Answer::Kind::Failed},
  };
  for (const auto& [node, kind] : cases) {
    const auto a = v4l2::query(node);
    EXPECT_EQ(a.kind, kind) << node;
    EXPECT_TRUE(a.card.empty()) << node;
  }
}

TEST(HostInterfaces, HardwareLinksOnly) {
  test_support::TempFolder temp;
  const auto net = temp.path() / "net";
  // Creates the device folder of eth0 as well as the link, whose last part is expected as the
  // description.
  link(net / "eth0" / "device" / "driver", temp.path() / "drivers" / "virtio_net");
  // This folder is what tells a wireless link from a wired one: both links have hardware type 1
  // below, yet wlan0 is expected as 71 and eth0 as 6.
  fs::create_directories(net / "wlan0" / "wireless");
  using netlink::Link;
  // Four of the seven are dropped: lo is the loopback, br0 and veth1 name a virtual kind, and
  // "../x" would lead out of the net folder. usb0 stays although the tree has no folder for it,
  // and the rows keep the order of the links.
  const std::vector<Link> links = {
      {1, "lo", true, true, true, false, 772, ""},
      {2, "eth0", true, true, false, true, 1, ""},
      {3, "wlan0", false, false, false, false, 1, ""},
      {4, "br0", true, true, false, true, 1, "bridge"},
      {5, "veth1", true, true, false, true, 1, "veth"},
      {6, "usb0", true, false, false, false, 1, ""},
      {7, "../x", true, true, false, true, 1, ""},
  };
  const auto rows = device::interfaces_from_links(links, net);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].alias, "eth0");
  EXPECT_EQ(rows[0].description, "virtio_net");
  EXPECT_EQ(rows[0].type, 6u);
  EXPECT_TRUE(rows[0].up);
  EXPECT_EQ(rows[1].alias, "wlan0");
  EXPECT_EQ(rows[1].type, 71u);
  // Not being up has two forms: wlan0 has its first flag false and counts as turned off, while
  // usb0 has that flag true and the second false.
  EXPECT_TRUE(rows[1].turned_off);
  EXPECT_EQ(rows[2].alias, "usb0");
  EXPECT_FALSE(rows[2].up);  // switched on, no carrier
  EXPECT_FALSE(rows[2].turned_off);
}

}  // namespace
}  // namespace app_lib::platform::device_host_testing
