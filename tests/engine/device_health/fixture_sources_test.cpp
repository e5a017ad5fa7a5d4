// Every device kind read through its stand-in source under the platform root,
// as a computer without such a device is checked: a good, a warning and a
// failing reading of each, with the status and sentence the person reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/connected_devices/connected.h"
#include "engine/device_health/areas.h"
#include "platform/devices/device.h"
#include "platform/system/paths.h"
#include "support/platform_root_test.h"

namespace app_lib::engine::device_health::fixture_sources_testing {
namespace {

namespace fs = std::filesystem;
using connected_devices::read_displays;
using connected_devices::read_sound_devices;
using connected_devices::read_usb_drives;

class DeviceFixtures : public test_support::PlatformRootTest {
 protected:
  // The name may hold a subfolder, as in "wmi/Win32_DiskDrive.json", so the parent of the full
  // path is created. Opening the stream empties an existing file, and the temporary closes at the
  // end of the statement, so the reader that follows finds the complete new text.
  void lay(const std::string& name, std::string_view json) {
    const auto file = platform::device::fixture_folder() / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json;
  }
  // Worked out anew at each call, so every reading in a loop gets its own ten seconds instead of
  // sharing one shrinking limit.
  static Deadline soon() { return Clock::now() + std::chrono::seconds(10); }
};

TEST_F(DeviceFixtures, Battery) {
  struct Case {
    std::string full;
    HealthStatus status;
    std::string summary;
  };
  // The percentage is full charge over designed charge: 45000 / 50000 gives 90%, 30000 gives 60%
  // and 20000 gives 40%. The cycle count stays at 410 throughout, so charge alone moves the
  // status.
  for (const auto& c : std::vector<Case>{
           {"45000", HealthStatus::Ok, "The battery holds 90% of the charge it was made to hold"},
           {"30000", HealthStatus::Warning, "The battery holds 60% of the charge it was made to hold"},
           {"20000", HealthStatus::Failing, "The battery holds 40% of the charge it was made to hold"}}) {
    lay("battery.json", R"({"present":true,"batteries":[{"designed":50000,"full_charge":)" + c.full +
                            R"(,"cycle_count":410}]})");
    const auto area = read_battery();
    EXPECT_EQ(area.status, c.status) << c.full;
    EXPECT_EQ(area.summary, c.summary);
  }
  // Relies on the loop's last file, the 40% battery, still being in place, so reordering the cases
  // would break this line.
  EXPECT_EQ(read_battery().advice, "Replace the battery soon: it holds less than half of the charge it was made for.");
  // An error in place of the battery list means nothing could be read, which must not be reported
  // as a failing battery.
  lay("battery.json", R"({"error":"the battery driver is gone"})");
  EXPECT_EQ(read_battery().status, HealthStatus::NotAvailable);
}

TEST_F(DeviceFixtures, Disks) {
  // Empty lists give these two sources an answer without rows, leaving the physical disk and
  // reliability counter files to decide each case.
  lay("wmi/MSStorageDriver_FailurePredictStatus.json", "[]");
  lay("wmi/Win32_DiskDrive.json", "[]");
  lay("wmi/MSFT_StorageReliabilityCounter.json", R"([{"DeviceId":"0","Wear":12,"Temperature":38}])");
  struct Case {
    std::string health;
    std::string operational;
    std::string wear;
    HealthStatus status;
    std::string note;
  };
  // The second case changes only the wear, from 12 to 93, and shows that a disk the system calls
  // healthy can still get a warning. The third puts the wear back to 12, so its failing status
  // comes from the health and operational values.
  for (const auto& c : std::vector<Case>{
           {"0", "[2]", "12", HealthStatus::Ok, "The system reports it healthy"},
           {"0", "[2]", "93", HealthStatus::Warning, "The system says 93% of its rated wear is used"},
           {"2", "[53252]", "12", HealthStatus::Failing, "The system reports it unhealthy (Failed Media)"}}) {
    // Health and operational status are spliced in as raw JSON, a number and an array. DeviceId
    // "0" matches the counter row below, which is how the wear and temperature reach this disk.
    lay("wmi/MSFT_PhysicalDisk.json", R"([{"DeviceId":"0","FriendlyName":"Main SSD","MediaType":4,"BusType":17,)"
                                      R"("Size":512110190592,"HealthStatus":)" +
                                          c.health + R"(,"OperationalStatus":)" + c.operational + "}]");
    lay("wmi/MSFT_StorageReliabilityCounter.json",
        R"([{"DeviceId":"0","Wear":)" + c.wear + R"(,"Temperature":38}])");
    const auto area = read_disks(soon());
    // An assertion that stops the test, because disks[0] is read below and an empty list would
    // make that undefined.
    ASSERT_EQ(area.disks.size(), 1u) << c.note;
    EXPECT_EQ(area.status, c.status) << c.note;
    EXPECT_EQ(area.disks[0].note, c.note);
    EXPECT_EQ(area.disks[0].temperature_c, 38u);
  }
  // The unhealthy disk from the last case is still laid, so advice must be present as well as not
  // empty.
  EXPECT_FALSE(read_disks(soon()).advice->empty());
}

TEST_F(DeviceFixtures, MemoryFromTheSystemLog) {
  // The log is written straight under the platform root, with one JSON object per line, so this
  // test does not go through lay().
  const auto log = platform::folders().root / "eventlog" / "System.jsonl";
  fs::create_directories(log.parent_path());
  struct Case {
    std::string lines;
    HealthStatus status;
    std::string summary_start;
  };
  // The first event is the same in every case, so the second one decides the outcome: 1201 reads
  // as a clean memory test, 47 as a corrected error and 46 as a failure.
  for (const auto& c : std::vector<Case>{
           {R"({"id":6005,"time":"2026-03-01T08:00:00Z"})" "\n" R"({"id":1201,"time":"2026-03-02T08:00:00Z"})",
            HealthStatus::Ok, "No memory errors logged"},
           {R"({"id":6005,"time":"2026-03-01T08:00:00Z"})" "\n" R"({"id":47,"time":"2026-03-03T08:00:00Z"})",
            HealthStatus::Warning, "The system corrected 1 memory error since "},
           {R"({"id":6005,"time":"2026-03-01T08:00:00Z"})" "\n" R"({"id":46,"time":"2026-03-04T08:00:00Z"})",
            HealthStatus::Failing, "The system logged "}}) {
    // Reopening truncates the log, so an event from one case cannot carry over into the next.
    std::ofstream(log) << c.lines << "\n";
    const auto area = read_memory(soon());
    EXPECT_EQ(area.status, c.status) << c.lines;
    // Only the start is compared, because the sentence goes on to details such as the date after
    // "since".
    EXPECT_TRUE(area.summary.starts_with(c.summary_start)) << area.summary;
    // Only the first case logs a memory test result, so only its summary must mention one.
    if (c.status == HealthStatus::Ok) {
      EXPECT_NE(area.summary.find("Windows Memory Diagnostic found no errors on "), std::string::npos) << area.summary;
    }
  }
}

TEST_F(DeviceFixtures, Cameras) {
  struct Case {
    std::string json;
    HealthStatus status;
    std::string summary;
  };
  // The kind alone sets the status. The problem number goes with the third kind and does not
  // appear in the expected summary.
  for (const auto& c : std::vector<Case>{
           {R"([{"name":"Front camera","kind":"working"}])", HealthStatus::Ok, "The system reports Front camera working"},
           {R"([{"name":"Front camera","kind":"turned_off"}])", HealthStatus::Warning,
            "Front camera is turned off in the system's device settings"},
           {R"([{"name":"Front camera","kind":"problem","problem":10}])", HealthStatus::Failing,
            "The system reports a problem with Front camera"}}) {
    lay("cameras.json", c.json);
    const auto area = read_camera();
    EXPECT_EQ(area.status, c.status) << c.json;
    EXPECT_EQ(area.summary, c.summary);
  }
}

TEST_F(DeviceFixtures, NetworkAndBluetooth) {
  struct Case {
    std::string json;
    HealthStatus status;
    std::string summary;
  };
  // The first two cases differ only in the internet flag, and the third also takes the adapter
  // down. With no adapter up, the summary drops the name Ethernet altogether.
  for (const auto& c : std::vector<Case>{
           {R"({"interfaces":[{"alias":"Ethernet","description":"Intel","type":6,"up":true}],"internet":true})",
            HealthStatus::Ok, "Connected to the internet through Ethernet"},
           {R"({"interfaces":[{"alias":"Ethernet","description":"Intel","type":6,"up":true}],"internet":false})",
            HealthStatus::Warning, "Connected through Ethernet, but the system says there is no internet access"},
           // The network area has no failing state: nothing connected needs a look.
           {R"({"interfaces":[{"alias":"Ethernet","description":"Intel","type":6,"up":false}],"internet":false})",
            HealthStatus::Warning, "No network adapter is connected"}}) {
    lay("network.json", c.json);
    const auto area = read_network(soon());
    EXPECT_EQ(area.status, c.status) << c.json;
    EXPECT_EQ(area.summary, c.summary);
  }
  // The problem number 43 must come through in the note, while the state word is passed on
  // unchanged.
  lay("bluetooth.json", R"({"adapters":[{"name":"Intel Wireless Bluetooth","enumerator":"USB","state":"problem","problem":43}],"radio":"on"})");
  const auto bluetooth = read_bluetooth();
  // Bluetooth may come back empty, so the test stops here before the result is dereferenced.
  ASSERT_TRUE(bluetooth);
  EXPECT_EQ(bluetooth->state, "problem");
  EXPECT_EQ(bluetooth->note, "The system reports a problem with it (code 43)");
}

TEST_F(DeviceFixtures, SoundDisplaysAndUsbDrives) {
  constexpr connected_devices::Timeout kWait{10};
  lay("sound.json", R"([{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":true,"default":true}])");
  auto sound = read_sound_devices(kWait);
  EXPECT_EQ(sound.status, HealthStatus::Ok);
  EXPECT_EQ(sound.summary, "Sound plays through Desk speakers");
  // The same speakers are now inactive and no longer the default, which must give a warning that
  // names them and not a report of no sound device.
  lay("sound.json", R"([{"id":"1","name":"Desk speakers","form_factor":1,"output":true,"active":false}])");
  sound = read_sound_devices(kWait);
  EXPECT_EQ(sound.status, HealthStatus::Warning);
  EXPECT_EQ(sound.summary, "Desk speakers is turned off in the sound settings");

  lay("displays.json", R"([{"name":"Desk monitor","path":"p1","refresh_hz":60,"width":2560,"height":1440,)"
                       R"("preferred_width":2560,"preferred_height":1440,"technology":5,"active":true}])");
  EXPECT_EQ(read_displays(kWait).status, HealthStatus::Ok);
  // Only the current size differs from the display laid above: 1920 by 1080 against a preferred
  // 2560 by 1440. That gap alone turns Ok into Warning.
  lay("displays.json", R"([{"name":"Desk monitor","path":"p1","refresh_hz":60,"width":1920,"height":1080,)"
                       R"("preferred_width":2560,"preferred_height":1440,"technology":5,"active":true}])");
  const auto displays = read_displays(kWait);
  EXPECT_EQ(displays.status, HealthStatus::Warning);
  EXPECT_EQ(displays.summary, "Desk monitor: Shows 1920 × 1080; the display's own best is 2560 × 1440");

  lay("usb_drives.json", R"([{"letter":"E","state":"ready","label":"BACKUP","file_system":"NTFS","serial":7,)"
                         R"("size":64000000000,"free":1000000000}])");
  auto drives = read_usb_drives(kWait);
  EXPECT_EQ(drives.status, HealthStatus::Ok);
  EXPECT_EQ(drives.summary, "The system reads E: (BACKUP)");
  // An unrecognised drive carries just its letter and state, so the reader must cope without
  // label, size or file system, and the summary falls back to "F:" alone.
  lay("usb_drives.json", R"([{"letter":"F","state":"unrecognised"}])");
  drives = read_usb_drives(kWait);
  EXPECT_EQ(drives.status, HealthStatus::Warning);
  EXPECT_EQ(drives.summary, "The system reports a problem with F:");
}

}  // namespace
}  // namespace app_lib::engine::device_health::fixture_sources_testing
