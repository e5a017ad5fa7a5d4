// The checks that ask Windows' tools, run against stand-in tools that print
// recorded outputs: each output read by its own parser.
#include "engine/optimizer/checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/records/datetime.h"
#include "optimizer_fixture.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kPowershell = R"(#!/bin/sh
here=$(dirname "$0")
case "$4" in
  *PnPSignedDriver*) cat "$here/drivers.out" ;;
  *Microsoft.Update*) cat "$here/updates.out" ;;
  *RestorePoint*) cat "$here/restore.out" ;;
esac
)";

// Keeps the boot sequence in a file beside it, as the boot manager would.
constexpr std::string_view kBcdedit = R"(#!/bin/sh
here=$(dirname "$0")
case "$1 $3" in
  "/enum /v")
    if [ "$2" = "{b2721d73-1db4-4c62-bf78-c548a880142d}" ]; then
      printf 'Windows Memory Tester\r\n---------------------\r\nidentifier              {b2721d73-1db4-4c62-bf78-c548a880142d}\r\n'
      exit 0
    fi
    printf 'Windows Boot Manager\r\n--------------------\r\nidentifier              {9dea862c-5cdd-4e70-acc1-f32b344d4795}\r\n'
    if [ -f "$here/sequence" ]; then
      printf 'bootsequence            {b2721d73-1db4-4c62-bf78-c548a880142d}\r\n'
    fi
    printf 'timeout                 30\r\n' ;;
  "/bootsequence /addfirst") touch "$here/sequence" ;;
  "/bootsequence /remove") rm -f "$here/sequence" ;;
  *) exit 1 ;;
esac
)";

// Sends the checks to shell scripts in a temporary folder instead of the computer's tools. The
// folders are a setting shared through platform::folders(), so the destructor puts the old ones
// back; otherwise later tests would look for tools in a folder that belonged to this one.
class ChecksTest : public testing::OptimizerTest {
 protected:
  // saved_ takes its copy before the body changes anything. The changed set starts from that copy,
  // so only the tools folder differs and the other folders stay as they were.
  ChecksTest() : saved_(platform::folders()) {
    tools = folder("tools");
    auto changed = saved_;
    changed.tools = tools;
    platform::set_folders(changed);
    script("powershell", kPowershell);
    script("bcdedit.exe", kBcdedit);
  }
  ~ChecksTest() override { platform::set_folders(saved_); }

  // The name must be the one the check runs, such as bcdedit.exe. A freshly written file has no
  // execute permission, so without the permissions call the tool could not be started.
  void script(std::string_view name, std::string_view body) {
    const auto path = temp_.write("tools/" + std::string(name), body);
    stdfs::permissions(path, stdfs::perms::owner_all);
  }
  // Plain data for a script to print, so it needs no execute permission. Writing the same name
  // again replaces the recorded answer, which lets one test go through several answers.
  void output(std::string_view name, std::string_view body) {
    temp_.write("tools/" + std::string(name), body);
  }

  stdfs::path tools;

 private:
  platform::Folders saved_;
};

TEST_F(ChecksTest, DriversAreReadFromTheToolsOutput) {
  // Fields are parted by bars: name, provider, version, date, problem code and device class. The
  // lines try a blank line, one without fields, one with a seventh field, a lower-case class and a
  // code that is not valid UTF-8.
  output("drivers.out",
         "Intel(R) Ethernet|Intel|12.19.2.45|2023-04-11|0|Net\r\n"
         "\r\n"
         "USB Mass Storage|Microsoft|10.0.1|Unknown|28|usb\r\n"
         "Odd line without fields\r\n"
         "Webcam|Vendor|1.0|2020-01-01|43|Camera\r\n"
         "Caf\xc3\xa9 Audio|Maker|2.0|2021-02-02|22|AudioEndpoint|extra\r\n"
         "Mystery|Maker|1|Unknown|\xff|Nothing\r\n");
  const auto drivers = list_drivers();
  // Seven lines give five drivers: the blank line and the one without bars are dropped, while the
  // one with a field too many is kept and its extra field ignored.
  ASSERT_EQ(drivers.size(), 5u);
  EXPECT_EQ(drivers[0],
            (DriverInfo{"Intel(R) Ethernet", "Intel", "12.19.2.45", "2023-04-11", "OK", "Network"}));
  // Code 0 reads as OK, 28 as a missing driver and 22 as disabled; another code, such as 43, is
  // shown as it came.
  EXPECT_EQ(drivers[1].status, "No driver");
  EXPECT_EQ(drivers[1].category, "USB");
  EXPECT_EQ(drivers[2].status, "Problem (code 43)");
  EXPECT_EQ(drivers[2].category, "Cameras");
  EXPECT_EQ(drivers[3].name, "Caf\xc3\xa9 Audio");
  EXPECT_EQ(drivers[3].status, "Disabled");
  EXPECT_EQ(drivers[3].category, "Sound");
  // The lone byte 0xff is not valid UTF-8 and comes out as the replacement character U+FFFD, so
  // the status stays valid text. The unknown class falls into the last category.
  EXPECT_EQ(drivers[4].status, "Problem (code \xef\xbf\xbd)");
  EXPECT_EQ(drivers[4].category, "Other devices");
}

TEST_F(ChecksTest, WindowsUpdateStatusAndDriverUpdates) {
  // One recorded answer serves both checks: the SW lines become pending updates and the DRV line a
  // driver update. The noise line has no known prefix and is passed over.
  output("updates.out",
         "LAST:2026-12-30 08:15:00\r\n"
         "SW:2026-12 Cumulative Update\tKB5040001\tCritical\r\n"
         "SW:Defender definitions\t\tOptional\r\n"
         "DRV:Realtek Audio\tMEDIA\tHD Audio\tRealtek\t2026-01-01\r\n"
         "noise\r\n"
         "STATUS:OK\r\n");
  const auto status = check_windows_updates();
  // Two, not three: the driver line is not counted among the pending updates.
  EXPECT_EQ(status.status, "2 updates available");
  EXPECT_EQ(status.last_check, "2026-12-30 08:15:00");
  ASSERT_EQ(status.pending_updates.size(), 2u);
  EXPECT_EQ(status.pending_updates[0], (MissingUpdate{"2026-12 Cumulative Update", "KB5040001", "Critical"}));
  // Two tabs in a row leave an empty field in its place. If they were taken as one separator,
  // "Optional" would be read as the KB number.
  EXPECT_EQ(status.pending_updates[1].kb_id, "");
  const auto drivers = driver_updates();
  EXPECT_EQ(drivers.status, "ok");
  ASSERT_EQ(drivers.updates.size(), 1u);
  EXPECT_EQ(drivers.updates[0].category, "Sound");

  // A search that failed, and one that printed nothing at all.
  output("updates.out", "LAST:2026-12-30 08:15:00\r\nSTATUS:ERROR\r\n");
  EXPECT_EQ(check_windows_updates().status, "Could not check updates");
  // No output is a different case from an error the tool reported, and has its own message. It is
  // tested on the parser directly, with nullopt standing for a tool that gave no answer.
  EXPECT_EQ(update_status_of(parse_windows_update(std::nullopt)).status, "The update search did not answer");
}

TEST_F(ChecksTest, RestorePointsAndTheAppsBackupFigures) {
  // The first two bars part the number, time and description. The lines try a plus sign before the
  // number, a bar inside the description, a number that cannot be read and a line with no bars.
  output("restore.out",
         "LISTED\r\n"
         "RP:42|2026-12-01T10:00:00.0000000Z|Windows Update\r\n"
         "RP:+7|2026-11-01T10:00:00.0000000Z|Installed App | with a bar\r\n"
         "RP:x|t|Bad number\r\n"
         "RP:no bars\r\n");
  temp_.write("backups/doc-1/v1.bin", "12345");
  temp_.write("backups/doc-1/v2.bin", "123");
  temp_.write("backups/doc-2/v1.bin", "1");
  temp_.write("backups/loose.bin", "12");
  const auto status = restore_points(temp_ / "backups");
  EXPECT_EQ(status.restore_points_status, "listed");
  // Four RP lines give three points. The one without bars is dropped, but the one with the number
  // "x" is kept with sequence number 0.
  ASSERT_EQ(status.restore_points.size(), 3u);
  EXPECT_EQ(status.restore_points[0],
            (backup::RestorePoint{"Windows Update", "2026-12-01T10:00:00.0000000Z", 42}));
  EXPECT_EQ(status.restore_points[1].description, "Installed App | with a bar");
  EXPECT_EQ(status.restore_points[1].sequence_number, 7u);
  EXPECT_EQ(status.restore_points[2].sequence_number, 0u);
  // The two folders count as backed-up files and the three files inside them as versions.
  // loose.bin is in no such folder, so it adds only to the size: 5 + 3 + 1 + 2 = 11 bytes.
  EXPECT_EQ(status.files_backed_up, 2u);
  EXPECT_EQ(status.versions, 3u);
  EXPECT_EQ(status.total_size_bytes, 11u);
  EXPECT_TRUE(status.complete);
  // The newest version's time, in UTC with its offset written out.
  ASSERT_TRUE(status.latest_backup_at);
  EXPECT_TRUE(status.latest_backup_at->ends_with("+00:00")) << *status.latest_backup_at;
  const auto newest = DateTime::parse_rfc3339(*status.latest_backup_at);
  ASSERT_TRUE(newest) << *status.latest_backup_at;
  // The versions were written a moment ago, so the newest time must be close to now. Ten minutes
  // of slack still catches a local time written as if it were UTC in a zone an hour or more away.
  EXPECT_LE(std::abs(newest->seconds - DateTime::now().seconds), 600) << *status.latest_backup_at;

  output("restore.out", "ADMIN_ONLY\r\n");
  EXPECT_EQ(restore_points(temp_ / "none").restore_points_status, "admin_only");
  EXPECT_EQ(parse_restore_points(std::nullopt).status, "failed");
}

TEST_F(ChecksTest, MemoryTestIsScheduledAndTakenOffThroughTheBootManager) {
  auto look = memory_test_look(true);
  EXPECT_EQ(look.available, true);
  EXPECT_EQ(look.scheduled, false);
  EXPECT_EQ(look.message, "No memory test is scheduled.");

  auto scheduled = memory_test_schedule(true);
  EXPECT_EQ(scheduled.scheduled, true);
  // The file shows that the command reached the boot manager, and that the result is more than
  // what the check says of itself.
  EXPECT_TRUE(stdfs::exists(tools / "sequence"));
  EXPECT_EQ(memory_test_schedule(true).scheduled, true);  // already: nothing run twice

  auto off = memory_test_take_off(true);
  EXPECT_EQ(off.scheduled, false);
  EXPECT_FALSE(stdfs::exists(tools / "sequence"));

  // A boot manager that cannot be read (no administrator) says nothing.
  stdfs::remove(tools / "bcdedit.exe");
  auto unknown = memory_test_look(false);
  EXPECT_FALSE(unknown.scheduled);
  EXPECT_FALSE(unknown.can_schedule);
}

TEST(BootListing, ReadsTheSequenceOnlyWhereItStands) {
  // An empty text is no listing at all, which is kept apart from a listing without a sequence. The
  // third case has its ids in capitals and the tester on an indented line, which still belongs to
  // the bootsequence line above it.
  const std::pair<std::string_view, BootListing> cases[] = {
      {"", BootListing::NotAListing},
      {"identifier {9dea862c-5cdd-4e70-acc1-f32b344d4795}\ntimeout 30\n", BootListing::NotScheduled},
      {"identifier {9DEA862C-5CDD-4E70-ACC1-F32B344D4795}\nbootsequence {x}\n"
       "                        {B2721D73-1DB4-4C62-BF78-C548A880142D}\n",
       BootListing::Scheduled},
      // The tester named elsewhere than in the sequence does not count.
      {"identifier {9dea862c-5cdd-4e70-acc1-f32b344d4795}\nbootsequence {x}\n"
       "toolsdisplayorder {b2721d73-1db4-4c62-bf78-c548a880142d}\n",
       BootListing::NotScheduled},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_bcdedit(text), want) << text;
}

}  // namespace
}  // namespace app_lib::optimizer
