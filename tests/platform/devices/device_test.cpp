/*
 * Checks how device readings are built from small sysfs-like trees and JSON fixtures written below
 * a temporary folder. The fixture class points the program's root folder there before each test
 * and puts the saved folders back afterwards, because that setting is shared beyond a single test.
 * Some tests hand a folder straight to the reader; others write into fixture_folder() and call the
 * ordinary query functions, so the files must exist before the call.
 */
#include "platform/devices/device.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/temp_folder.h"
#include "platform/system/paths.h"

namespace app_lib::platform::device {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. Writing the same path
// again replaces its text, which lets one test change a fixture halfway.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class DeviceReadings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = folders();
    auto f = saved_;
    // Only the root changes; the other folders keep their saved values.
    f.root = temp_.path() / "root";
    set_folders(f);
  }
  void TearDown() override { set_folders(saved_); }
  // Destroyed only after TearDown has run, so the saved folders are back before this object goes.
  test_support::TempFolder temp_;
  Folders saved_;
};

TEST_F(DeviceReadings, SysfsDisksAndSmartFigures) {
  const auto block = temp_.path() / "block";
  put(block / "sda" / "device" / "model", "Fast SSD\n");
  put(block / "sda" / "queue" / "rotational", "0\n");
  put(block / "sda" / "size", "2048\n");
  put(block / "loop0" / "size", "8\n");  // no device: not a disk
  auto disks = disks_from_sysfs(block);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].model, "Fast SSD");
  // Sysfs gives size in 512-byte units whatever the disk's own sector size: 2048 units are
  // 1,048,576 bytes.
  EXPECT_EQ(disks[0].size_bytes, 2048u * 512);
  disks[0].smart_json = R"({"smart_status":{"passed":false},"temperature":{"current":41},)"
                        R"("nvme_smart_health_information_log":{"percentage_used":93,"media_errors":2}})";
  auto physical = rows_for_class("MSFT_PhysicalDisk", disks);
  ASSERT_TRUE(physical);
  EXPECT_EQ((*physical)[0].at("HealthStatus").unsigned_number, 2u);
  // 4 is the Windows storage code for an SSD, matching the 0 in queue/rotational.
  EXPECT_EQ((*physical)[0].at("MediaType").unsigned_number, 4u);
  auto counters = rows_for_class("MSFT_StorageReliabilityCounter", disks);
  ASSERT_TRUE(counters);
  EXPECT_EQ((*counters)[0].at("Wear").unsigned_number, 93u);
  EXPECT_EQ((*counters)[0].at("Temperature").unsigned_number, 41u);
  EXPECT_EQ((*counters)[0].at("ReadErrorsUncorrected").unsigned_number, 2u);
  auto predicted = rows_for_class("MSStorageDriver_FailurePredictStatus", disks);
  auto drives = rows_for_class("Win32_DiskDrive", disks);
  ASSERT_TRUE(predicted && drives);
  EXPECT_TRUE((*predicted)[0].at("PredictFailure").flag);
  // The two classes are matched by prefix, so InstanceName may carry a suffix after the device ID.
  EXPECT_TRUE((*predicted)[0].at("InstanceName").text.starts_with((*drives)[0].at("PNPDeviceID").text));
  // Without root smartctl cannot open the disk: the figures are refused.
  disks[0].smart_json.reset();
  disks[0].smart_denied = true;
  EXPECT_EQ(rows_for_class("MSFT_StorageReliabilityCounter", disks).error(), kQueryAccessDenied);
}

TEST_F(DeviceReadings, SysfsInterfacesAndDisplays) {
  const auto net = temp_.path() / "net";
  put(net / "lo" / "operstate", "unknown");
  put(net / "eth0" / "device" / "x", "");
  put(net / "eth0" / "type", "1");
  // Bit 0 of the flags is the kernel's "interface is up" bit: set in 0x1003, clear in the 0x1002
  // of wlan0, which is therefore expected as turned off.
  put(net / "eth0" / "flags", "0x1003");
  put(net / "eth0" / "operstate", "up");
  put(net / "eth0" / "carrier", "1");
  put(net / "wlan0" / "device" / "x", "");
  put(net / "wlan0" / "wireless" / "x", "");
  put(net / "wlan0" / "type", "1");
  put(net / "wlan0" / "flags", "0x1002");
  auto rows = interfaces_from_sysfs(net);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].alias, "eth0");
  EXPECT_EQ(rows[0].type, 6u);
  EXPECT_TRUE(rows[0].up);
  // Both interfaces have kernel type 1, so the wireless folder is what tells 71 (Wi-Fi) from 6
  // (Ethernet).
  EXPECT_EQ(rows[1].type, 71u);
  EXPECT_TRUE(rows[1].turned_off);

  const auto drm = temp_.path() / "drm";
  put(drm / "card0-HDMI-A-1" / "status", "connected\n");
  put(drm / "card0-HDMI-A-1" / "enabled", "enabled\n");
  put(drm / "card0-HDMI-A-1" / "modes", "2560x1440\n1920x1080\n");
  put(drm / "card0-DP-1" / "status", "disconnected\n");
  auto shown = displays_from_sysfs(drm);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].technology, 5u);
  // The first line of modes counts as the preferred one.
  EXPECT_EQ(shown[0].preferred_width, 2560u);
  EXPECT_TRUE(shown[0].active);
}

TEST_F(DeviceReadings, FixturesStandInForMissingDevices) {
  put(fixture_folder() / "battery.json",
      R"({"present":true,"batteries":[{"designed":50000,"full_charge":24000,"cycle_count":300}]})");
  put(fixture_folder() / "cameras.json", R"({"error":"the device list is not there"})");
  put(fixture_folder() / "usb_drives.json",
      R"([{"letter":"F","file_system":"exFAT","serial":7},{"letter":"E","state":"not_ready"}])");
  EXPECT_EQ(battery_present(), true);
  auto b = batteries();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0].full_charge, 24000u);
  EXPECT_EQ(cameras().error(), "the device list is not there");
  // The letters come back sorted although the file lists F first, and a drive that is not ready
  // still counts.
  EXPECT_EQ(usb_drive_letters(), (std::vector<char>{'E', 'F'}));
  EXPECT_EQ(read_volume('f').file_system, "exFAT");
  EXPECT_EQ(read_volume('E').state, RawVolume::State::NotReady);
  // 2147749891 is 0x80041003, the WMI access-denied code, written in decimal because JSON has no
  // hex numbers.
  put(fixture_folder() / "wmi" / "MSFT_PhysicalDisk.json", R"({"error":2147749891})");
  EXPECT_EQ(storage_query("ROOT\\Microsoft\\Windows\\Storage", "SELECT X FROM MSFT_PhysicalDisk",
                          std::chrono::steady_clock::now() + std::chrono::seconds(5))
                .error(),
            kQueryAccessDenied);
  // The class has a fixture by now, so the error can only come from the namespace.
  EXPECT_EQ(storage_query("ROOT\\Nope", "SELECT X FROM MSFT_PhysicalDisk", std::chrono::steady_clock::now())
                .error(),
            kQueryInvalidNamespace);
}

TEST_F(DeviceReadings, MainsPowerFromSupplies) {
  struct Supply {
    std::string name, type, online, status;
  };
  struct Case {
    std::vector<Supply> supplies;
    std::optional<bool> mains;
  };
  // Any online supply means mains, even USB beside an offline AC. A discharging battery alone
  // means no mains, while a full one alone settles nothing.
  const std::vector<Case> cases = {
      {{{"AC", "Mains", "1", ""}, {"BAT0", "Battery", "", "Charging"}}, true},
      {{{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", "Discharging"}}, false},
      {{{"AC", "Mains", "0", ""}, {"ucsi", "USB", "1", ""}}, true},
      {{{"BAT0", "Battery", "", "Discharging"}}, false},
      {{{"BAT0", "Battery", "", "Full"}}, std::nullopt},
      {{{"AC", "Mains", "", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = temp_.path() / ("supplies" + std::to_string(n++));
    // Needed for the case without supplies, where put never runs: an empty folder is tested apart
    // from a missing one.
    fs::create_directories(folder);
    for (const auto& s : c.supplies) {
      put(folder / s.name / "type", s.type + "\n");
      // An empty string stands for an absent file, not an empty one.
      if (!s.online.empty()) put(folder / s.name / "online", s.online + "\n");
      if (!s.status.empty()) put(folder / s.name / "status", s.status + "\n");
    }
    EXPECT_EQ(on_mains_power_from(folder), c.mains) << "case " << n;
  }
  EXPECT_EQ(on_mains_power_from(temp_.path() / "no such folder"), std::nullopt);
  put(fixture_folder() / "battery.json", R"({"present": true, "on_mains": false})");
  EXPECT_EQ(on_mains_power(), false);
  put(fixture_folder() / "battery.json", R"({"present": true})");
  EXPECT_EQ(on_mains_power(), std::nullopt);
}

}  // namespace
}  // namespace app_lib::platform::device
