// The checks that ask Windows' tools, answered by this computer's own
// tools: the driver list from a fixture device tree read through the driver
// check's parser, and the memory test on fixture GRUB folders (with and
// without memtest86+, and without GRUB) read, scheduled and taken off
// through the boot-manager check.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/optimizer/checks.h"
#include "engine/temp_folder.h"
#include "platform/devices/host_sources.h"
#include "platform/host_tools/host_tools.h"

namespace app_lib::optimizer::host_checks_testing {
namespace {

namespace fs = std::filesystem;

// Creates the folders on the way, so a fixture tree needs no setup of its own. Writing a file
// again replaces its content, which the GRUB tests use to change the menu halfway.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The boot-manager tool of this computer, run in this process.
std::optional<ToolRun> host_bcdedit(std::string_view a, std::string_view b, std::string_view c) {
  const std::vector<std::string> args{std::string(a), std::string(b), std::string(c)};
  platform::host_tools::ToolIo io;
  const auto code = platform::host_tools::run_tool("bcdedit.exe", args, io);
  // No exit code means no such tool ran, which the checks see as no answer. A tool that ran and
  // failed still gives a ToolRun, with its success flag false.
  if (!code) return std::nullopt;
  return ToolRun{*code == 0, io.out};
}

TEST(HostDriverList, TheBusesDevicesReadByTheDriverCheck) {
  test_support::TempFolder temp;
  const auto sys = temp.path() / "sys";
  const auto pci = sys / "bus" / "pci" / "devices";
  put(pci / "0000:00:03.0" / "class", "0x020000\n");
  put(pci / "0000:00:03.0" / "vendor", "0x1af4\n");
  put(pci / "0000:00:03.0" / "device", "0x1041\n");
  // Only the link matters: its target is never created, and the last part of the target's path
  // gives the provider, virtio-pci. The next device gets no driver link, which makes it a device
  // without a driver.
  fs::create_directory_symlink(sys / "bus" / "pci" / "drivers" / "virtio-pci", pci / "0000:00:03.0" / "driver");
  put(pci / "0000:00:04.0" / "class", "0x040300\n");
  put(pci / "0000:00:04.0" / "vendor", "0x8086\n");
  put(pci / "0000:00:04.0" / "device", "0x2668\n");
  put(sys / "bus" / "virtio" / "devices" / "virtio0" / "device", "0x0001\n");
  fs::create_directory_symlink(sys / "bus" / "virtio" / "drivers" / "virtio_net",
                               sys / "bus" / "virtio" / "devices" / "virtio0" / "driver");
  // A name with the list's own separator in it stays one field.
  put(sys / "bus" / "hid" / "devices" / "0003:1:2.0001" / "uevent", "HID_NAME=Keys|Pad\n");
  // The device sources are shared by the whole process, so the test changes a copy of them and
  // keeps the old set to put back.
  const auto saved = platform::host_sources();
  auto sources = saved;
  sources.sysfs = sys;
  platform::set_host_sources(sources);
  platform::host_tools::ToolIo io;
  const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-Command",
                                      "$entities = Get-CimInstance Win32_PnPEntity; Win32_PnPSignedDriver"};
  const auto code = platform::host_tools::run_tool("powershell", args, io);
  // Put back before the first ASSERT, because a failed ASSERT leaves the function at once and
  // would leave the fixture tree in place for later tests.
  platform::set_host_sources(saved);
  ASSERT_EQ(code, 0) << io.out;
  const auto drivers = parse_drivers(io.out);
  // Two PCI devices, one virtio device and one HID device, listed bus by bus in that order.
  ASSERT_EQ(drivers.size(), 4u) << io.out;
  EXPECT_EQ(drivers[0].name, "Virtual network adapter (PCI)");  // a virtual machine's device
  EXPECT_EQ(drivers[0].provider, "virtio-pci");
  EXPECT_EQ(drivers[0].status, "OK");
  EXPECT_EQ(drivers[0].category, "Network");
  // The fixture tree holds no driver date, and the list says so with a word instead of an empty
  // field.
  EXPECT_EQ(drivers[0].date, "Unknown");
  EXPECT_EQ(drivers[1].status, "No driver");  // a sound controller needs one
  EXPECT_EQ(drivers[1].category, "Sound");
  EXPECT_EQ(drivers[2].name, "Virtual network adapter");
  EXPECT_EQ(drivers[2].provider, "virtio_net");
  // The bar in the HID name was turned into a blank. Left in, it would part the name in two and
  // shift each later field by one.
  EXPECT_EQ(drivers[3].name, "Keys Pad");
  EXPECT_EQ(drivers[3].status, "No driver");
  EXPECT_EQ(drivers[3].category, "Input devices");
}

// The opening block makes GRUB use next_entry once: it becomes the default, is then emptied and
// saved. Scheduling relies on that block as well as on the memtest entry, whose id memtest86+ is
// what gets written to next_entry.
constexpr std::string_view kGrubMenu =
    "if [ \"${next_entry}\" ] ; then\n"
    "   set default=\"${next_entry}\"\n"
    "   set next_entry=\n"
    "   save_env next_entry\n"
    "fi\n"
    "menuentry 'Debian GNU/Linux' --class debian $menuentry_id_option 'gnulinux-simple' {\n}\n"
    "menuentry 'Memory test (memtest86+x64.efi)' --class memtest $menuentry_id_option 'memtest86+' {\n}\n";

// Points the GRUB tools at a temporary folder through the environment for the length of one test.
// The folder itself is not created here, so a test that writes no menu runs as on a computer
// without GRUB.
class HostMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CORVANTIS_GRUB_DIR", grub.c_str(), 1); }
  void TearDown() override { ::unsetenv("CORVANTIS_GRUB_DIR"); }
  // Must stay above grub: members are initialised in the order they are declared, and grub's path
  // is built from temp.
  test_support::TempFolder temp;
  fs::path grub = temp.path() / "grub";
};

TEST_F(HostMemoryTest, ScheduledAndTakenOffThroughGrubsNextEntry) {
  put(grub / "grub.cfg", kGrubMenu);
  auto look = memory_test_look(true, host_bcdedit);
  EXPECT_EQ(look.available, true);
  EXPECT_EQ(look.scheduled, false);
  EXPECT_EQ(look.message, "No memory test is scheduled.");

  auto scheduled = memory_test_schedule(true, host_bcdedit);
  EXPECT_EQ(scheduled.scheduled, true);
  EXPECT_TRUE(scheduled.message.starts_with("memtest86+ will test this computer's memory the next time it restarts"))
      << scheduled.message;
  std::ifstream env(grub / "grubenv");
  std::string block((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
  // Read back from the file, which the fixture never wrote, so the tool must have made it. The
  // line breaks on both sides demand a whole line and not a part of a longer one.
  EXPECT_NE(block.find("\nnext_entry=memtest86+\n"), std::string::npos);

  auto off = memory_test_take_off(true, host_bcdedit);
  EXPECT_EQ(off.scheduled, false);
  EXPECT_EQ(off.message, "No memory test is scheduled.");

  // A menu that never starts a chosen entry once: nothing is changed.
  put(grub / "grub.cfg", "menuentry 'memtest86+' {\n}\n");
  auto refused = memory_test_schedule(true, host_bcdedit);
  EXPECT_EQ(refused.scheduled, false);
  EXPECT_EQ(refused.message, "GRUB did not take the memory test for the next restart. Nothing was changed.");
}

TEST_F(HostMemoryTest, AComputerWithoutTheTesterSaysSoInItsOwnWords) {
  const std::string missing =
      "This computer's boot menu has no memory test: the memtest86+ package puts one in GRUB's menu.";
  // The two ways to have no tester: a menu without a memtest entry, and no GRUB folder at all.
  // Both must give the same words, whether the person looks or tries to schedule.
  for (const bool with_grub : {true, false}) {
    if (with_grub) put(grub / "grub.cfg", "menuentry 'Debian GNU/Linux' {\n}\n");
    auto look = memory_test_look(true, host_bcdedit);
    EXPECT_EQ(look.available, false) << with_grub;
    EXPECT_EQ(look.scheduled, false) << with_grub;
    EXPECT_EQ(look.message, missing) << with_grub;
    EXPECT_EQ(memory_test_schedule(true, host_bcdedit).message, missing) << with_grub;
    // Takes the menu away, so that the second pass really runs without GRUB.
    fs::remove_all(grub);
  }
}

}  // namespace
}  // namespace app_lib::optimizer::host_checks_testing
