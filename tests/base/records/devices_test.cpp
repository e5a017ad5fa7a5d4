// The connected-devices records: every key written, absent values as null.
#include <gtest/gtest.h>

#include "base/records/devices.h"
#include "base/records/read_errors.h"

namespace app_lib::device_health {
namespace {

TEST(ConnectedDevicesRecords, WrittenText) {
  // Has a status and a summary but no drives. The list is written as [] and the unset usb_guard as
  // null, so no key disappears.
  const DisksReport timed_out{
      HealthStatus::NotAvailable, "USB drives could not be read in time.", std::nullopt, {}, std::nullopt};
  EXPECT_EQ(codec::to_text(timed_out),
            R"({"status":"not_available","summary":"USB drives could not be read in time.","advice":null,)"
            R"("drives":[],"usb_guard":null})");

  // The values go by position. size_bytes is unset while free_bytes is 10, so each of the two can
  // be absent without the other, and needs_check is null, which is not the same as false. The
  // ninth value is written under the key new, a C++ keyword, so the member itself must have
  // another name.
  DriveItem drive{"E:",
                  "STICK",
                  "FAT32",
                  std::nullopt,
                  10,
                  false,
                  std::nullopt,
                  "2025-01-01T00:00:00+00:00",
                  true,
                  HealthStatus::Warning,
                  "Almost full.",
                  "Free some space."};
  EXPECT_EQ(codec::to_text(drive),
            R"({"letter":"E:","label":"STICK","file_system":"FAT32","size_bytes":null,"free_bytes":10,)"
            R"("read_only":false,"needs_check":null,"first_seen":"2025-01-01T00:00:00+00:00","new":true,)"
            R"("status":"warning","note":"Almost full.","advice":"Free some space."})");

  // Unknown sizes and rates are written as null rather than 0, so a reader can tell "not known"
  // from a number.
  DisplayItem display{"Panel",          std::nullopt, false,        std::nullopt,
                      std::nullopt,     std::nullopt, std::nullopt, std::nullopt,
                      HealthStatus::Ok, "Fine.",      std::nullopt};
  EXPECT_EQ(
      codec::to_text(display),
      R"({"name":"Panel","connection":null,"in_use":false,"width":null,"height":null,"refresh_hz":null,)"
      R"("preferred_width":null,"preferred_height":null,"status":"ok","note":"Fine.","advice":null})");

  SoundDeviceItem speakers{"Speakers", "output", "speakers", "on", true, HealthStatus::Ok, "Works."};
  // An arrival has three places for a report: usb_drives, audio and displays. Only audio is filled
  // here, and the other two are still written, as null.
  DeviceArrival audio{"audio",
                      "2025-03-01T08:15:00.120+00:00",
                      HealthStatus::Ok,
                      "A sound device arrived.",
                      std::nullopt,
                      std::nullopt,
                      AudioReport{HealthStatus::Ok, "1 device.", std::nullopt, {speakers}},
                      std::nullopt};
  EXPECT_EQ(
      codec::to_text(audio),
      R"({"kind":"audio","at":"2025-03-01T08:15:00.120+00:00","status":"ok","summary":"A sound device arrived.",)"
      R"("advice":null,"usb_drives":null,"audio":{"status":"ok","summary":"1 device.","advice":null,)"
      R"("devices":[{"name":"Speakers","direction":"output","kind":"speakers","state":"on","default":true,)"
      R"("status":"ok","note":"Works."}]},"displays":null})");

  // The empty braces leave the audio and displays reports at their defaults. The text below shows
  // that such a report says not_available with an empty summary, so a report nobody filled in does
  // not pass for ok.
  const ConnectedDevicesAnswer answer{{"2025-03-01T08:15:00+00:00", timed_out, {}, {}}, {}, true};
  // The drives part is spliced in from to_text(timed_out), whose exact text was compared at the
  // start of this test.
  EXPECT_EQ(codec::to_text(answer),
            R"({"now":{"checked_at":"2025-03-01T08:15:00+00:00","usb_drives":)" + codec::to_text(timed_out) +
                R"(,"audio":{"status":"not_available","summary":"","advice":null,"devices":[]},)"
                R"("displays":{"status":"not_available","summary":"","advice":null,"displays":[]}},)"
                R"("arrivals":[],"watching":true})");
}

// Each record is paired with its array text, which carries no names. The order of values there is
// the order of the members, so moving a member in the record breaks these cases.
TEST(ConnectedDevicesRecords, ReadBackFromObjectAndArray) {
  using records_test::expect_reads_back;
  // Unlike the drive above, this one has its size and needs_check set and its advice unset, so the
  // array ends in null.
  const DriveItem drive{"E:",
                        "STICK",
                        "FAT32",
                        64,
                        10,
                        false,
                        true,
                        "2025-01-01T00:00:00+00:00",
                        false,
                        HealthStatus::Warning,
                        "Almost full.",
                        std::nullopt};
  expect_reads_back(drive, R"(["E:","STICK","FAT32",64,10,false,true,"2025-01-01T00:00:00+00:00",false,)"
                           R"("warning","Almost full.",null])");
  const DisksReport disks{HealthStatus::Ok, "One drive.", std::nullopt, {drive}, std::nullopt};
  // The outer report is an array while the drive inside it is an object: the two forms can be
  // mixed from level to level.
  expect_reads_back(disks, R"(["ok","One drive.",null,[)" + codec::to_text(drive) + "],null]");
  expect_reads_back(DisplayItem{"Panel", "HDMI", true, 1920, 1080, 60, std::nullopt, std::nullopt,
                                HealthStatus::Ok, "Fine.", std::nullopt},
                    R"(["Panel","HDMI",true,1920,1080,60,null,null,"ok","Fine.",null])");
  const SoundDeviceItem speakers{"Speakers", "output", "speakers", "on", true, HealthStatus::Ok, "Works."};
  expect_reads_back(speakers, R"(["Speakers","output","speakers","on",true,"ok","Works."])");
  // Here the nested records are arrays all the way down. The null before the audio report stands
  // for usb_drives and the one after it for displays; without them the report would land in the
  // wrong place.
  const DeviceArrival arrival{"audio",
                              "2025-03-01T08:15:00.120+00:00",
                              HealthStatus::Ok,
                              "A sound device arrived.",
                              std::nullopt,
                              std::nullopt,
                              AudioReport{HealthStatus::Ok, "1 device.", std::nullopt, {speakers}},
                              std::nullopt};
  expect_reads_back(arrival,
                    R"(["audio","2025-03-01T08:15:00.120+00:00","ok","A sound device arrived.",null,)"
                    R"(null,["ok","1 device.",null,[["Speakers","output","speakers","on",true,"ok",)"
                    R"("Works."]]],null])");
}

}  // namespace
}  // namespace app_lib::device_health
