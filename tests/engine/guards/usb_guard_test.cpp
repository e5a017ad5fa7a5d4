/*
 * Follows a USB drive from the mount table to a recorded scan. mounted_volumes reads the volumes,
 * list_usb_drives picks the drives to guard and gives them an identity, is_trusted compares that
 * identity with the trust list, scan_drive checks the files and updates history, threat log and
 * statistics, and UsbGuardMonitor repeats the listing and scans what has newly arrived. The
 * fixtures supply a made-up computer, a single drive folder, and a drive list that the test swaps
 * while the monitor runs. That last list is shared between threads and guarded by a mutex.
 */
#include "engine/guards/usb_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/guards/guards_fixture.h"
#include "engine/vault/vault.h"
#include "platform/devices/usb_drives.h"
#include "store/db/db_test_support.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/stats.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::usb {
namespace usb_guard_test {

using guards_testing::FakeComputer;
using platform::usb::DriveKind;
using platform::usb::MountedVolume;

// Three volumes on a stand-in computer: the system's disk, a USB stick and a
// USB hard disk; and the mounts a drive list never shows.
class UsbVolumes : public ::testing::Test {
 protected:
  // Six mounts go in and three volumes are expected. The tests index the result, which follows the
  // order of the mount calls here: system disk, stick, USB hard disk.
  void SetUp() override {
    pc_.add_disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:1", false);
    pc_.mount("8:1", "/", "ext4");
    stick_ = pc_.folder("my stick");
    pc_.add_disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:17", true);
    pc_.add_udev("8:17",
                 "E:ID_BUS=usb\nE:ID_FS_UUID=4A1F-03C2\nE:ID_FS_LABEL=HOLIDAY\nE:ID_SERIAL_SHORT=AA11\n");
    std::string escaped = stick_.string();
    // The mount table writes a blank in a path as \040, and the fixture writes the mount point as
    // given, so the escape is made here. The last blank is the one in "my stick", even if the
    // temporary path holds others.
    escaped.replace(escaped.rfind(' '), 1, "\\040");
    pc_.mount("8:17", escaped);
    disk_ = pc_.folder("usbdisk");
    pc_.add_disk("pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", "8:33", false,
                 "SER-77");
    pc_.mount("8:33", disk_.string(), "ext4");
    // A second mount of the stick, a part of a file system, memory file systems.
    pc_.mount("8:17", "/elsewhere");
    // A root of /home instead of / marks a mount of a part of the file system. The device number
    // on the next line has major 0, which belongs to no block device.
    pc_.mount("8:1", "/srv/part", "ext4", "/home");
    pc_.mount("0:27", "/run/user/1000", "tmpfs");
  }
  FakeComputer pc_;
  std::filesystem::path stick_, disk_;
};

TEST_F(UsbVolumes, ReadsEachMountedBlockVolumeOnceWithItsDiskBusAndIdentities) {
  const auto volumes = platform::usb::mounted_volumes(pc_.tree());
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].root, "/");
  EXPECT_TRUE(volumes[0].system);
  EXPECT_FALSE(volumes[0].on_usb);

  EXPECT_EQ(volumes[1].root, stick_.string());  // the blank's escape undone
  EXPECT_EQ(volumes[1].device, "sdb1");
  EXPECT_EQ(volumes[1].disk, "sdb");
  EXPECT_EQ(volumes[1].kind, DriveKind::Removable);
  EXPECT_TRUE(volumes[1].on_usb);
  EXPECT_FALSE(volumes[1].system);
  EXPECT_EQ(volumes[1].fs_uuid, "4A1F-03C2");
  EXPECT_EQ(volumes[1].label, "HOLIDAY");
  EXPECT_EQ(volumes[1].serial, "AA11");

  // Without the device database: the bus from the device tree, the serial
  // from the USB device above the disk.
  EXPECT_EQ(volumes[2].kind, DriveKind::Fixed);
  EXPECT_TRUE(volumes[2].on_usb);
  EXPECT_EQ(volumes[2].fs_uuid, "");
  EXPECT_EQ(volumes[2].serial, "SER-77");
}

TEST_F(UsbVolumes, ListsStickAndUsbDiskByTheirLastingIdentity) {
  const auto drives = list_usb_drives(platform::usb::mounted_volumes(pc_.tree()));
  ASSERT_EQ(drives.size(), 2u);
  // The UUID wins over the serial AA11 and is put in lower case. The hard disk has no UUID, so its
  // serial is used with the partition's number: sdc1 less sdc gives #1.
  EXPECT_EQ(drives[0], (UsbDrive{stick_.string(), "uuid:4a1f-03c2", "HOLIDAY", "sdb1", false}));
  EXPECT_EQ(drives[1], (UsbDrive{disk_.string(), "serial:SER-77#1", "", "sdc1", true}));
}

TEST(UsbDriveRule, KeepsRemovableAndNonSystemUsbFixedDrivesWhoseRootReads) {
  FakeComputer pc;
  const auto here = pc.folder("here").string();
  struct Case {
    const char* what;
    DriveKind kind;
    bool on_usb;
    bool system;
    std::string root;
    bool listed;
  };
  // Being removable is enough for the first row, even without a USB bus; a fixed disk needs the
  // bus and must not hold the system. The last row is removable and on USB, but its root folder
  // does not exist, so it drops out.
  const Case cases[] = {
      {"a stick", DriveKind::Removable, false, false, here, true},
      {"a USB hard disk", DriveKind::Fixed, true, false, here, true},
      {"an inner disk", DriveKind::Fixed, false, false, here, false},
      {"a USB disk holding the system", DriveKind::Fixed, true, true, here, false},
      {"an optical drive on USB", DriveKind::Other, true, false, here, false},
      {"a stick without medium", DriveKind::Removable, true, false, here + "/gone", false},
  };
  for (const auto& c : cases) {
    MountedVolume v;
    v.root = c.root;
    v.kind = c.kind;
    v.on_usb = c.on_usb;
    v.system = c.system;
    EXPECT_EQ(list_usb_drives({v}).size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(UsbDriveRule, TrustsOnlyAnExactIdentityNeverAMountPointOrName) {
  MountedVolume v;
  v.fs_uuid = "ABCD-1234";
  v.serial = "S1";
  v.device = "sdb2";
  v.disk = "sdb";
  EXPECT_EQ(drive_identity(v), "uuid:abcd-1234");
  v.fs_uuid.clear();
  // The number after # is what sdb2 has beyond sdb; it keeps two partitions of one disk from
  // sharing an identity.
  EXPECT_EQ(drive_identity(v), "serial:S1#2");
  // With both gone, no identity is made up from the device name, since sdb2 may be another drive
  // at the next plug.
  v.serial.clear();
  EXPECT_EQ(drive_identity(v), "");

  const UsbDrive drive{"/media/me/STICK", "uuid:abcd-1234", "STICK", "sdb1", false};
  EXPECT_TRUE(is_trusted({"uuid:abcd-1234"}, drive));
  // The comparison is exact, so even the right UUID fails in upper case; entries must be stored in
  // the form that drive_identity gives.
  EXPECT_FALSE(is_trusted({"/media/me/STICK", "STICK", "UUID:ABCD-1234"}, drive));
  EXPECT_FALSE(is_trusted({""}, UsbDrive{"/media/x", "", "", "sdc1", false}));
}

// A drive's folder, the service's tools and statistics.
class UsbScan : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    tools_.database = database_;
    tools_.vault = engine::vault::Vault::open_app_vault(temp_.path() / "data");
    running_.store(true);
  }
  std::filesystem::path drive_file(std::string_view name, std::string_view text = "plain text") {
    pc_.write(root_ / name, text);
    return root_ / name;
  }
  // The still callback answers whether the drive is there; by default it says yes, and the removal
  // test passes one that says no.
  UsbScanOutcome scan(
      bool fixed = false, std::function<bool()> still = [] { return true; }) {
    return scan_drive(UsbDrive{root_.string(), "uuid:x", "", "sdb1", fixed}, running_, tools_, &stats_,
                      still);
  }
  std::vector<scanner::ScanHistoryEntry> history() {
    auto rows = db::sqlite::scan_history(*database_, 10);
    return rows ? *rows : std::vector<scanner::ScanHistoryEntry>{};
  }

  db::testing::TempFolder temp_;
  FakeComputer pc_;
  // Initialised from pc_, so it has to stay declared after it: members are set up in the order of
  // their declaration.
  std::filesystem::path root_ = pc_.folder("drive");
  std::shared_ptr<db::Database> database_;
  scanner::ScanTools tools_;
  Guarded<scanner::AppStats> stats_;
  std::atomic<bool> running_{false};
};

TEST_F(UsbScan, QuarantinesKnownMalwareCountsItAndRecordsACompletedUsbScan) {
  drive_file("readme.txt");
  const auto bad = drive_file("tools/run.com", guards_testing::test_file_text());
  const auto outcome = scan();
  EXPECT_EQ(outcome.status, "completed");
  EXPECT_EQ(outcome.done, 2u);
  EXPECT_EQ(outcome.quarantined, 1u);
  EXPECT_EQ(outcome.new_malware, 1u);
  EXPECT_FALSE(std::filesystem::exists(bad));

  const auto stats = **stats_.lock();
  EXPECT_EQ(stats.scans_completed, 1u);
  EXPECT_EQ(stats.threats_blocked, 1u);
  EXPECT_EQ(stats.malware_detected, 1u);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].scan_type, "usb");
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].files_scanned, 2u);
  EXPECT_EQ(rows[0].threats_found, 1u);
}

TEST_F(UsbScan, ReportsWhatCannotBeQuarantinedOnceAndNeverCountsItTwice) {
  // Without a vault the file cannot be moved away and stays on the drive, so the second scan meets
  // it again.
  tools_.vault.reset();
  drive_file("run.com", guards_testing::test_file_text());
  EXPECT_EQ(scan().new_malware, 1u);
  auto log = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].action, "reported");
  EXPECT_EQ((*log)[0].source, std::optional<std::string>("usb"));
  // Plugged in again: the same finding is neither written again nor new.
  EXPECT_EQ(scan().new_malware, 0u);
  EXPECT_EQ(db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 10)->size(), 1u);
  EXPECT_EQ((**stats_.lock()).malware_detected, 1u);
}

TEST_F(UsbScan, ListsSixLevelsDeepAndOnlyRiskyFilesOnAUsbHardDisk) {
  drive_file("a/b/c/d/e/six.txt");
  drive_file("a/b/c/d/e/f/seven.txt");
  drive_file("setup.exe");
  // six.txt sits at the sixth level and is listed, seven.txt one level deeper is not; with
  // setup.exe that makes 2. On a USB hard disk the text file is left out as well, which leaves 1.
  EXPECT_EQ(scan().listed, 2u);
  EXPECT_EQ(scan(true).listed, 1u);
}

TEST_F(UsbScan, EmptyDriveCompletesAndCountsOneScan) {
  EXPECT_EQ(scan().status, "completed");
  EXPECT_EQ((**stats_.lock()).scans_completed, 1u);
}

TEST_F(UsbScan, DriveGoneDuringItsScanIsRecordedAsRemovedAndNotCompleted) {
  // A file the check cannot read (over the size limit) makes the guard look
  // whether the drive is still there.
  const auto big = drive_file("big.bin");
  std::filesystem::resize_file(big, scanner::kMaxCheckedBytes + 1);
  drive_file("zz.txt");
  const auto outcome = scan(false, [] { return false; });
  EXPECT_EQ(outcome.status, "drive_removed");
  EXPECT_EQ((**stats_.lock()).scans_completed, 0u);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "drive_removed");
}

// A scan stopped in its listing is kept apart from one that finds an empty drive: the empty drive
// completes and is counted, this one is not.
TEST_F(UsbScan, SwitchedOffBeforeTheListingWritesNothingButAStoppedScan) {
  drive_file("one.txt");
  running_.store(false);
  const auto outcome = scan();
  EXPECT_TRUE(outcome.stopped_while_listing);
  EXPECT_EQ((**stats_.lock()).scans_completed, 0u);
}

// The monitor's loop over a drive list that the test changes.
class UsbMonitorLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    tools_.database = database_;
    sources_.poll = std::chrono::milliseconds(20);
    // Called by the running monitor, so the list is copied under the mutex. The lambda holds the
    // fixture's address; the monitors are locals of the test bodies and end before the fixture
    // does.
    sources_.volumes = [this] {
      std::lock_guard lock(mutex_);
      return volumes_;
    };
  }
  // The sticks share the device name sdb1, so folder and UUID are what tells them apart. The
  // folder must exist, since a drive whose root cannot be read is not listed.
  MountedVolume stick(std::string name, std::string uuid) {
    MountedVolume v;
    v.root = pc_.folder(name).string();
    v.device = "sdb1";
    v.disk = "sdb";
    v.kind = DriveKind::Removable;
    v.fs_uuid = std::move(uuid);
    pc_.write(std::filesystem::path(v.root) / "file.txt", "x");
    return v;
  }
  void plug(std::vector<MountedVolume> volumes) {
    std::lock_guard lock(mutex_);
    volumes_ = std::move(volumes);
  }
  std::size_t usb_scans() {
    auto rows = db::sqlite::scan_history(*database_, 50);
    return rows ? static_cast<std::size_t>(std::count_if(rows->begin(), rows->end(),
                                                         [](const auto& r) { return r.scan_type == "usb"; }))
                : 0;
  }
  // Waits up to 200 times 10 ms, about two seconds, for n scans. The final comparison is for
  // equality, so one scan too many fails as well.
  bool wait_for_scans(std::size_t n) {
    for (int i = 0; i < 200 && usb_scans() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return usb_scans() == n;
  }

  db::testing::TempFolder temp_;
  FakeComputer pc_;
  std::shared_ptr<db::Database> database_;
  scanner::ScanTools tools_;
  UsbSources sources_;
  std::mutex mutex_;
  std::vector<MountedVolume> volumes_;
};

TEST_F(UsbMonitorLoop, ScansOnlyDrivesThatArriveAndSkipsTrustedOnes) {
  commands::guards::UsbGuard guard;
  const auto early = stick("early", "1111-1111");
  plug({early});
  UsbGuardMonitor monitor(guard, tools_, std::make_shared<Guarded<scanner::AppStats>>(), sources_);
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(monitor.running());
  EXPECT_TRUE(guard.running->load());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(usb_scans(), 0u);  // present at the start

  // Trust has to be given before the drive is plugged in; the other way round, a poll could come
  // in between and scan it.
  ASSERT_TRUE(commands::guards::usb_trust(guard, "uuid:2222-2222", *database_));
  plug({early, stick("trusted", "2222-2222")});
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(usb_scans(), 0u);

  // Another volume at the trusted one's place is a new drive, and scanned.
  auto stranger = stick("trusted", "3333-3333");
  plug({early, stranger});
  EXPECT_TRUE(wait_for_scans(1));
  // Out and in again: new once more.
  plug({early});
  // About three polls of 20 ms, so the absence is noticed. With a pause shorter than one poll the
  // monitor could miss it and see the same drive throughout.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  plug({early, stranger});
  EXPECT_TRUE(wait_for_scans(2));

  monitor.stop();
  EXPECT_FALSE(monitor.running());
  EXPECT_FALSE(monitor.last_error());
}

TEST_F(UsbMonitorLoop, StartLoadsTheStoredTrustAndClosesScansLeftRunning) {
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "usb_trusted_drives", R"(["uuid:aaaa"])"));
  // Leaves a scan that has begun and not ended, which start() is expected to close as stopped. The
  // drive list is empty, so no USB scan adds a second row.
  ASSERT_TRUE(db::sqlite::begin_scan(*database_, "quick", "2026-01-01T00:00:00+00:00"));
  commands::guards::UsbGuard guard;
  UsbGuardMonitor monitor(guard, tools_, nullptr, sources_);
  ASSERT_TRUE(monitor.start());
  monitor.stop();
  EXPECT_EQ(commands::guards::usb_trusted_drives(guard).value(), std::vector<std::string>{"uuid:aaaa"});
  auto rows = db::sqlite::scan_history(*database_, 5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, "stopped");
}

}  // namespace usb_guard_test
}  // namespace app_lib::engine::guards::usb
