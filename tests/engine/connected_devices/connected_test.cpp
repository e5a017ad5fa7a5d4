/*
 * Hand-made raw readings of USB volumes, sound endpoints and displays are turned into the
 * sentences a user sees, with no real device involved. Each kind takes two steps: one function
 * judges a single device and gives it a status and a note, then another joins the items into an
 * area with one summary. Drives have two more steps, one that adds late answers about a needed
 * check and one that remembers identities between calls. Notes and summaries are compared word for
 * word, so new wording in the engine needs the same change here.
 */
#include "engine/connected_devices/connected.h"

#include <gtest/gtest.h>

namespace app_lib::engine::connected_devices {
namespace {

using platform::device::DisplayTarget;
using platform::device::RawVolume;
using platform::device::SoundEndpoint;

// A mounted volume with nothing to complain about; tests then change the one field they are about.
RawVolume stick(std::string label, std::string fs, std::uint32_t serial = 0x1234) {
  RawVolume v;
  v.state = RawVolume::State::Ready;
  v.label = std::move(label);
  v.file_system = std::move(fs);
  v.serial = serial;
  v.size_bytes = 1000;
  v.free_bytes = 10;
  v.dirty = false;
  return v;
}

TEST(UsbDrives, VerdictsAndArea) {
  // A drive that is not ready gives no item at all. The unrecognised and unreadable states further
  // down do give one, with a warning and with "not available".
  EXPECT_EQ(drive_named("E:", RawVolume{RawVolume::State::NotReady}), std::nullopt);
  const auto backup = *drive_named("E:", stick("BACKUP", "NTFS"));
  EXPECT_EQ(backup.letter, "E:");
  EXPECT_EQ(backup.note, "The system reads its NTFS file system");
  EXPECT_EQ(backup.identity.size(), 64u);
  EXPECT_EQ(usb_drives_from_list({backup}).summary, "The system reads E: (BACKUP)");
  EXPECT_EQ(usb_drives_from_list({backup, backup, backup}).summary, "The system reads all 3 USB drives");
  EXPECT_EQ(usb_drives_from_list({}).summary, "No USB drive is plugged in");

  const auto foreign = *drive_named("F:", RawVolume{RawVolume::State::Unrecognised});
  EXPECT_EQ(foreign.status, HealthStatus::Warning);
  EXPECT_EQ(foreign.label, std::nullopt);
  EXPECT_EQ(foreign.note, "The system does not recognise the file system on it");
  EXPECT_TRUE(foreign.advice && foreign.advice->starts_with("It may be formatted for a Mac or for Linux"));
  const auto unread = *drive_named("H:", RawVolume{RawVolume::State::Unreadable});
  EXPECT_EQ(unread.status, HealthStatus::NotAvailable);
  EXPECT_EQ(unread.note, "The system did not say whether it can read it");
  EXPECT_EQ(unread.advice, std::nullopt);
  // One drive with a problem decides the summary and the advice for the whole area, even beside a
  // good one.
  const auto area = usb_drives_from_list({backup, foreign});
  EXPECT_EQ(area.summary, "The system reports a problem with F:");
  EXPECT_EQ(area.advice, foreign.advice);

  auto locked = stick("", "FAT32");
  locked.read_only = true;
  EXPECT_EQ(drive_named("G:", locked)->note, "The system can read it but not write to it");
  // Both flags are set now, and the needed check takes precedence over the write protection in the
  // note.
  locked.dirty = true;
  EXPECT_EQ(drive_named("G:", locked)->note, "The system marks its file system as needing a check");
  // Without a serial number there is nothing to recognise the stick by, so the identity stays
  // empty.
  EXPECT_TRUE(drive_named("G:", stick("x", "NTFS", 0))->identity.empty());
}

TEST(UsbDrives, CheckFlagAnswersAndKnownDrives) {
  auto f = stick("", "NTFS");
  // An unset flag means that the system has not said whether a check is needed, which is different
  // from a "no".
  f.dirty.reset();
  auto g = f;
  auto drives = std::vector{*drive_named("F:", f), *drive_named("G:", g)};
  const auto report = usb_drives_from_list(drives);
  // Drive letters match without regard to case, so "f:" reaches F:. The empty answer for G: leaves
  // its flag unknown.
  const auto marked = mark_needs_check(report, {{"f:", true}, {"G:", std::nullopt}});
  EXPECT_EQ(marked.drives[0].needs_check, true);
  EXPECT_EQ(marked.drives[0].status, HealthStatus::Warning);
  EXPECT_EQ(marked.drives[1].needs_check, std::nullopt);
  EXPECT_EQ(marked.summary, "The system reports a problem with F:");

  KnownDrives known;
  std::vector<DriveItem> seen{*drive_named("E:", stick("A", "NTFS", 1))};
  mark_known_drives(seen, known, "t1");
  EXPECT_TRUE(seen[0].is_new);
  EXPECT_EQ(seen[0].first_seen, "t1");
  // Cleared by hand, so that the second call would show if it wrongly marked the drive as new. The
  // first date must also survive the "t2" passed in.
  seen[0].is_new = false;
  mark_known_drives(seen, known, "t2");
  EXPECT_FALSE(seen[0].is_new);
  EXPECT_EQ(seen[0].first_seen, "t1");
  // The sticks differ only in their serial number, which is enough for a new identity. 200 of them
  // join the one already known, and the list is cut from 201 back to 200.
  for (std::uint32_t i = 2; i <= 201; ++i) {
    std::vector<DriveItem> one{*drive_named("E:", stick("A", "NTFS", i))};
    mark_known_drives(one, known, "t");
  }
  EXPECT_EQ(known.size(), 200u);
  EXPECT_NE(known.front().second, "t1") << "the oldest identity went first";
}

TEST(SoundDevices, NotesAndSummary) {
  const SoundEndpoint phones{"1", "Headphones", 3, true, true, true};
  const SoundEndpoint mic{"2", "Webcam mic", 4, false, true, true};
  EXPECT_EQ(sound_from_devices({sound_device_from_endpoint(phones), sound_device_from_endpoint(mic)}).summary,
            "Sound plays through Headphones, and the system records from Webcam mic");
  auto other = phones;
  other.is_default = false;
  EXPECT_EQ(sound_device_from_endpoint(other).note,
            "On. The system plays sound through another device: the Sound settings choose which");
  auto no_default = phones;
  // The system gave no answer about the default device. The summary can then name no device that
  // plays, and counts those that are on.
  no_default.is_default.reset();
  auto off = phones;
  off.active = false;
  off.is_default.reset();
  // A device without a name is shown under a general one.
  off.name = "";
  const auto off_item = sound_device_from_endpoint(off);
  EXPECT_EQ(off_item.name, "Sound output");
  EXPECT_EQ(sound_from_devices(
                {sound_device_from_endpoint(no_default), sound_device_from_endpoint(no_default), off_item})
                .summary,
            "The system lists 2 sound devices on. Turned off in the sound settings: Sound output");
  // When every device is off the area warns, while an empty list only means that nothing is known.
  const auto all_off = sound_from_devices({off_item, off_item});
  EXPECT_EQ(all_off.status, HealthStatus::Warning);
  EXPECT_EQ(all_off.summary, "Sound output and Sound output are turned off in the sound settings");
  EXPECT_EQ(sound_from_devices({}).status, HealthStatus::NotAvailable);
  // A missing form factor is treated like one without a kind of its own: both end as "other".
  for (auto [factor, kind] : std::vector<std::pair<std::optional<std::uint32_t>, std::string>>{
           {7, "digital"}, {8, "digital"}, {10, "other"}, {0, "other"}, {std::nullopt, "other"}}) {
    auto e = phones;
    e.form_factor = factor;
    EXPECT_EQ(sound_device_from_endpoint(e).kind, kind);
  }
}

TEST(Displays, VerdictsAndSummary) {
  // The shown size, 1920 × 1080, lies below the display's own 2560 × 1440, and that alone makes
  // the warning.
  DisplayTarget low{"Monitor", "p1", 60, 1920, 1080, 2560, 1440, 5, true};
  auto d = display_from_target(low);
  EXPECT_EQ(d.status, HealthStatus::Warning);
  EXPECT_EQ(d.note, "Shows 1920 × 1080; the display's own best is 2560 × 1440");
  EXPECT_EQ(d.connection, "HDMI");
  EXPECT_EQ(displays_from_list({d}).summary,
            "Monitor: Shows 1920 × 1080; the display's own best is 2560 × 1440");
  // At its best size the note gives the refresh rate instead. The connection value has no name
  // here, so the field stays empty.
  DisplayTarget best{"Panel", "p2", 60, 2560, 1440, 2560, 1440, 0x80000000, true};
  EXPECT_EQ(display_from_target(best).note, "Shows 2560 × 1440 at 60 Hz");
  EXPECT_EQ(display_from_target(best).connection, std::nullopt);
  DisplayTarget idle{"Side",       "p3",         std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, 18,           false};
  EXPECT_EQ(display_from_target(idle).note, "The system detects it but shows nothing on it");
  // Displays that need a look push the good one out of the summary.
  EXPECT_EQ(
      displays_from_list({display_from_target(best), display_from_target(idle), display_from_target(idle)})
          .summary,
      "Side and Side need a look");
  // This display is in use but reports no size, so it can be called neither good nor bad, and the
  // summary says just that.
  DisplayTarget unsized{"Mystery",    "p4", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, 5,    true};
  EXPECT_EQ(displays_from_list({display_from_target(best), display_from_target(unsized)}).summary,
            "The system did not say at what resolution Mystery shows");
  EXPECT_EQ(displays_from_list({display_from_target(best), display_from_target(best)}).summary,
            "The system shows the desktop on all 2 external displays");
  EXPECT_EQ(displays_from_list({}).summary, "No external display connected");
}

}  // namespace
}  // namespace app_lib::engine::connected_devices
