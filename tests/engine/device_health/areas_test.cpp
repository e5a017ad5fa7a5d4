/*
 * Turns made-up readings of battery, disks, memory, camera, network and Bluetooth into health
 * records and checks the status, summary and advice that come out. Most tests call the converting
 * functions directly, with an empty optional for "the system did not say", which must stay apart
 * from zero and from an empty list. Disks are followed from raw property rows through typed rows
 * to one area record. The report tests run replaceable readers under a deadline; a reader that
 * outlives its report stays registered as running and changes what the next report does, so the
 * order of steps there matters.
 */
#include "engine/device_health/areas.h"

#include <gtest/gtest.h>

#include "base/records/record.h"

namespace app_lib::engine::device_health {
namespace {

using platform::device::BluetoothAdapter;
using platform::device::CameraDevice;
using platform::device::InterfaceRow;
using platform::device::Radio;
using platform::device::RawBattery;

TEST(JoinNames, EnglishList) {
  // An empty list gives an empty text. "and" joins the last two names, with no comma before it.
  EXPECT_EQ(join_names(std::vector<std::string>{}), "");
  EXPECT_EQ(join_names(std::vector<std::string>{"C:"}), "C:");
  EXPECT_EQ(join_names(std::vector<std::string>{"C:", "D:"}), "C: and D:");
  EXPECT_EQ(join_names(std::vector<std::string>{"C:", "D:", "E:"}), "C:, D: and E:");
}

TEST(BatteryArea, CapacityThresholdsAndTexts) {
  struct Case {
    std::uint32_t designed, full;
    std::optional<std::uint32_t> percent;
    HealthStatus status;
  };
  // The percentage is rounded first and then judged: 39750 of 50000 is 79.5, so 80 and Ok, while
  // 39740 is 79.48, so 79 and a warning. Below 50 is failing: 24750 rounds up to 50, 24749 down to
  // 49. More than 100 is not capped, and a design capacity of 0 means unknown.
  const Case cases[] = {
      {50000, 39750, 80, HealthStatus::Ok},      {50000, 39740, 79, HealthStatus::Warning},
      {50000, 24750, 50, HealthStatus::Warning}, {50000, 24749, 49, HealthStatus::Failing},
      {50000, 60000, 120, HealthStatus::Ok},     {0, 40000, std::nullopt, HealthStatus::NotAvailable}};
  for (const auto& c : cases) {
    const auto b = battery_from_readings(true, {RawBattery{c.designed, c.full, 0, false, true}});
    ASSERT_EQ(b.batteries.size(), 1u);
    EXPECT_EQ(b.batteries[0].health_percent, c.percent) << c.full;
    EXPECT_EQ(b.status, c.status) << c.full;
  }
  // The zero design capacity also leaves the record as an empty value, so that nobody reads it as
  // a measured 0.
  const auto single_unknown = battery_from_readings(true, {RawBattery{0, 40000, 0, false, true}});
  EXPECT_EQ(single_unknown.summary, "The system did not say how much charge the battery holds");
  EXPECT_EQ(single_unknown.batteries[0].design_capacity, std::nullopt);

  // The worst battery sets the status and the advice, and the summary numbers the batteries from 1
  // once there is more than one.
  const auto two = battery_from_readings(
      false, {RawBattery{100, 90, 3, false, true}, RawBattery{100, 45, 0, false, true}});
  EXPECT_EQ(two.status, HealthStatus::Failing);
  EXPECT_EQ(two.present, true) << "a listed battery beats the power status";
  EXPECT_EQ(two.summary,
            "Battery 1 holds 90% of the charge it was made to hold; Battery 2 holds 45% of the charge it was "
            "made to "
            "hold");
  EXPECT_EQ(two.advice, "Replace the battery soon: it holds less than half of the charge it was made for.");
  // One good battery does not cover for an unreadable one: unknown outranks Ok.
  EXPECT_EQ(battery_from_readings(true, {RawBattery{100, 90}, RawBattery{0, 0}}).status,
            HealthStatus::NotAvailable);
  // Five batteries are cut to four.
  EXPECT_EQ(battery_from_readings(true, std::vector<RawBattery>(5, RawBattery{100, 90})).batteries.size(),
            4u);

  // A system that says there is no battery and one that says nothing get different sentences.
  EXPECT_EQ(battery_from_readings(false, {}).summary, "No battery (this computer runs on mains power)");
  EXPECT_EQ(battery_from_readings(std::nullopt, {}).summary,
            "The system did not say whether this computer has a battery");
}

// A row that reads as healthy in every respect tested here, so a test can change one thing and see
// its effect alone. Operational status 2 is the normal state and adds no text to the reading.
PhysicalDiskRow healthy(std::string id, std::string name) {
  PhysicalDiskRow r;
  r.device_id = std::move(id);
  r.friendly_name = std::move(name);
  r.health_status = 0;
  r.operational_status = {2};
  return r;
}

TEST(DiskArea, ReadingRulesAndSummaries) {
  auto a = healthy("0", "A");
  EXPECT_EQ(disk_reading(a).note, "The system reports it healthy");
  EXPECT_TRUE(disk_reading(a).operational.empty());
  // `change` is applied to a fresh healthy row; status and note are what disk_reading must then
  // give.
  struct Case {
    std::function<void(PhysicalDiskRow&)> change;
    HealthStatus status;
    std::string note;
  };
  // Wear warns from 90 percent, read and write errors are added together (2 and 3 give 5), and 75
  // degrees alone changes nothing. A predicted failure counts as failing even while the health
  // status still says healthy.
  const Case cases[] = {
      {[](auto& r) { r.wear_percent = 90; }, HealthStatus::Warning,
       "The system says 90% of its rated wear is used"},
      {[](auto& r) { r.wear_percent = 89; }, HealthStatus::Ok, "The system reports it healthy"},
      {[](auto& r) { r.read_errors_uncorrected = 1; }, HealthStatus::Warning,
       "The system counted 1 read or write error it could not correct"},
      {[](auto& r) { r.read_errors_uncorrected = 2, r.write_errors_uncorrected = 3; }, HealthStatus::Warning,
       "The system counted 5 read or write errors it could not correct"},
      {[](auto& r) { r.temperature_c = 75; }, HealthStatus::Ok, "The system reports it healthy"},
      {[](auto& r) { r.predicts_failure = true; }, HealthStatus::Failing,
       "The system predicts this disk will fail"},
      {[](auto& r) {
         // Code 3, written as "Degraded" in a later case, is left out of the note here, where the
         // disk is unhealthy and the failed media is named.
         r.health_status = 2, r.operational_status = {53252, 3};
       },
       HealthStatus::Failing, "The system reports it unhealthy (Failed Media)"},
      {[](auto& r) { r.health_status = 1, r.operational_status = {}; }, HealthStatus::Warning,
       "The system reports a problem with it"},
      {[](auto& r) {
         // The health status says healthy, but the operational codes alone are enough for a
         // warning.
         r.health_status = 0, r.operational_status = {3, 53255};
       },
       HealthStatus::Warning, "The system reports a problem with it (Degraded, IO Error)"},
      {[](auto& r) { r.health_status = 5; }, HealthStatus::NotAvailable,
       "The system did not say how this disk is"},
  };
  for (const auto& c : cases) {
    // Made anew each round so that changes do not add up.
    auto row = healthy("0", "A");
    c.change(row);
    const auto d = disk_reading(row);
    EXPECT_EQ(d.status, c.status) << c.note;
    EXPECT_EQ(d.note, c.note);
  }

  auto b = healthy("1", "B");
  b.health_status = 5;
  // Unknown disks do not hide the healthy ones: both groups are named in one sentence.
  EXPECT_EQ(disks_from_rows(std::vector{a, b}, true).summary,
            "The system reports A healthy, and did not say how B is");
  auto a5 = a;
  a5.health_status = 5;
  EXPECT_EQ(disks_from_rows(std::vector{a5, b}, true).summary, "The system did not say how A and B are");
  // One disk, two and more are worded differently, and healthy disks are not named when there is
  // nothing else to tell.
  EXPECT_EQ(disks_from_rows(std::vector{a}, false).summary, "The system reports the disk healthy");
  EXPECT_EQ(disks_from_rows(std::vector{a, a}, false).summary, "The system reports both disks healthy");
  EXPECT_EQ(disks_from_rows(std::vector{a, a, a}, false).summary, "The system reports all 3 disks healthy");
  auto warn = healthy("2", "W");
  warn.health_status = 1;
  auto fail = healthy("3", "F");
  fail.predicts_failure = true;
  // Only the worst group is named: W's warning gives way to F's failure, in the summary and in the
  // advice.
  const auto mixed = disks_from_rows(std::vector{warn, fail}, true);
  EXPECT_EQ(mixed.summary, "The system reports F as failing");
  EXPECT_EQ(mixed.advice, "Back up your files now, then have the disk replaced: the system expects it to fail.");

  auto file_backed = a;
  // A disk with this bus type is left out of the area, so the list ends up empty. The flag saying
  // the counters were read is still passed on.
  file_backed.bus_type = 15;
  const auto none = disks_from_rows(std::vector{file_backed}, true);
  EXPECT_EQ(none.summary, "The system listed no disk in this computer");
  EXPECT_TRUE(none.counters_read);
  // No rows at all means the question failed, unlike the empty list above, which says there is no
  // disk.
  EXPECT_EQ(disks_from_rows(std::nullopt, false).summary,
            "The system did not say how this computer's disks are");
  // Seventeen disks are cut to sixteen.
  EXPECT_EQ(disks_from_rows(std::vector<PhysicalDiskRow>(17, a), false).disks.size(), 16u);

  auto blank = a;
  // A name of spaces counts as none and gets the general word.
  blank.friendly_name = "   ";
  EXPECT_EQ(disk_reading(blank).name, "Disk");
  // Names are cut to 120 characters.
  blank.friendly_name = std::string(125, 'x') + "é";
  EXPECT_EQ(disk_reading(blank).name, std::string(120, 'x'));
  // Sixteen names of 100 characters would run far past the limit, so the summary is cut to 300.
  std::vector<PhysicalDiskRow> long_names(16, fail);
  for (auto& r : long_names) r.friendly_name = std::string(100, 'n');
  EXPECT_EQ(disks_from_rows(long_names, false).summary.size(), 300u);
}

TEST(DiskArea, QueryRowsAndPredictions) {
  using platform::device::Property;
  // These two helpers set the type tag together with the matching field, because the readers go by
  // the tag.
  auto text = [](std::string t) {
    Property p;
    p.type = Property::Type::Text;
    p.text = std::move(t);
    return p;
  };
  auto signed_number = [](std::int64_t n) {
    Property p;
    p.type = Property::Type::Int;
    p.number = n;
    return p;
  };
  // Numbers may come as text with spaces around them. Wear of 101 is over 100 percent and a
  // temperature of 0 is taken as not measured, so both come out empty below.
  platform::device::PropertyRow row{{"Size", text(" 4096 ")},
                                    {"Wear", signed_number(101)},
                                    {"Temperature", signed_number(0)},
                                    {"DeviceId", text("1")}};
  EXPECT_EQ(physical_disk_row(row).size_bytes, 4096u);
  // A plus sign is accepted; a minus sign, a lone sign and an empty text are not. The last number
  // is 2^64, one more than 64 bits can hold, and must be refused instead of wrapping round to 0.
  for (auto [given, want] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"+7", 7},
           {"-7", std::nullopt},
           {"+", std::nullopt},
           {"", std::nullopt},
           {"18446744073709551616", std::nullopt}}) {
    EXPECT_EQ(get_u64({{"X", text(given)}}, "X"), want) << given;
  }
  // A negative number is refused too; converting it would give a huge unsigned value.
  EXPECT_EQ(get_u64({{"X", signed_number(-1)}}, "X"), std::nullopt);
  // A disk of zero bytes is read as a size not given.
  row["Size"] = text("0");
  EXPECT_EQ(physical_disk_row(row).size_bytes, std::nullopt);
  const auto counters = reliability_counter_row(row);
  EXPECT_EQ(counters.wear_percent, std::nullopt);
  EXPECT_EQ(counters.temperature_c, std::nullopt);
  Property codes;
  codes.type = Property::Type::IntArray;
  // Shows the order of the two rules: the 40 codes are first cut to 32 and then the negative one
  // is dropped, leaving 31. Dropping first would leave 32.
  codes.numbers.assign(40, 3);
  codes.numbers[1] = -4;
  EXPECT_EQ(physical_disk_row({{"OperationalStatus", codes}}).operational_status.size(), 31u);
  // The number 1 is not taken for a yes, so the prediction stays unknown.
  EXPECT_EQ(failure_prediction_row({{"PredictFailure", signed_number(1)}}).predict_failure, std::nullopt);

  // The prediction's instance name is the disk's own id with "_0" added, and matching must allow
  // for that ending. A disk without a device id gives no match, as the result is listed by that
  // id.
  const std::vector<FailurePredictionRow> predictions{{std::string("SCSI\\DISK&X\\1_0"), true}};
  EXPECT_EQ(match_predictions(predictions, {{std::nullopt, std::string("SCSI\\DISK&X\\1")}}).size(), 0u);
  EXPECT_EQ(match_predictions(predictions, {{1, std::string("SCSI\\DISK&X\\1")}}),
            (std::vector<DiskPrediction>{{"1", true}}));
  // Codes with a known meaning get words and the others are shown in hex. A message the system
  // itself gave is passed on unchanged.
  EXPECT_EQ(classify_error(0x80041001).text(), "0x80041001");
  EXPECT_EQ(classify_error(0x8004100E).text(), "not on this computer");
  EXPECT_EQ(classify_error(0x80070005).kind, WmiError::Kind::AccessDenied);
  EXPECT_EQ(classify_error(0x80070005).text(), "only an administrator may read it");
  EXPECT_EQ((WmiError{WmiError::Kind::Failed, "The disk is busy."}.text()), "The disk is busy.");
}

// A fixed day in March 2026, at noon unless told otherwise. Expected texts are built from the same
// values with day_text, so they follow its format.
DateTime day(int d, unsigned h = 12) {
  return DateTime::from_civil(2026, 3, static_cast<unsigned>(d), h, 0, 0);
}

TEST(MemoryArea, CountsToRecord) {
  MemoryCounts fatal;
  // 500 events plus the flag for more mean that counting stopped early, hence "at least" and
  // counted_all being false.
  fatal.fatal.assign(500, day(5));
  fatal.more_than_500 = true;
  auto m = memory_from_counts(fatal);
  EXPECT_EQ(m.status, HealthStatus::Failing);
  EXPECT_EQ(m.fatal_errors, 500u);
  EXPECT_FALSE(m.counted_all);
  EXPECT_TRUE(
      m.summary.starts_with("The system logged at least 500 memory errors it could not correct, the last on "));

  // Only three errors are fatal, yet the text says "at least": events beyond the limit may have
  // been fatal too. The last error is the latest of both lists, day 6 from the corrected ones and
  // not day 5.
  MemoryCounts three;
  three.fatal.assign(3, day(5));
  three.corrected.assign(500, day(6));
  three.more_than_500 = true;
  EXPECT_TRUE(memory_from_counts(three).summary.starts_with("The system logged at least 3 memory errors"));
  EXPECT_EQ(memory_from_counts(three).last_error_at, "2026-03-06T12:00:00+00:00");

  MemoryCounts one;
  one.corrected = {day(6)};
  // The start of the log is what brings in the "since" part of the summary.
  one.log_since = day(1);
  m = memory_from_counts(one);
  EXPECT_EQ(m.status, HealthStatus::Warning);
  EXPECT_EQ(m.summary, "The system corrected 1 memory error since " + day_text(day(1)) + ", the last on " +
                           day_text(day(6)));
  EXPECT_TRUE(m.counted_all);

  // A memory test that found errors makes the area failing although the one logged error was
  // corrected. The last error stays at the logged event of day 6 and does not move to the test on
  // day 7.
  MemoryCounts tested;
  tested.corrected = {day(6)};
  tested.diagnostic = std::pair<std::uint16_t, DateTime>{1202, day(7)};
  m = memory_from_counts(tested);
  EXPECT_EQ(m.status, HealthStatus::Failing);
  EXPECT_EQ(m.corrected_errors, 1u);
  EXPECT_EQ(m.last_error_at, "2026-03-06T12:00:00+00:00");
  EXPECT_EQ(m.diagnostic, "errors");

  MemoryCounts clean;
  clean.diagnostic = std::pair<std::uint16_t, DateTime>{1201, day(7)};
  m = memory_from_counts(clean);
  EXPECT_EQ(m.status, HealthStatus::Ok);
  EXPECT_EQ(m.summary,
            "No memory errors logged. Windows Memory Diagnostic found no errors on " + day_text(day(7)));
  EXPECT_EQ(m.advice, std::nullopt);
  // A test that did not finish proves nothing: the record says so, but the summary leaves it out.
  clean.diagnostic->first = 1104;
  EXPECT_EQ(memory_from_counts(clean).summary, "No memory errors logged");
  EXPECT_EQ(memory_from_counts(clean).diagnostic, "incomplete");

  m = memory_from_counts(std::nullopt);
  EXPECT_EQ(m.summary, "The system did not say: its log could not be read");
  // Empty and not 0, since an unread log does not show that there were no errors.
  EXPECT_EQ(m.fatal_errors, std::nullopt);
  static constexpr std::uint16_t kIds[] = {22, 46, 48};
  EXPECT_EQ(whea_query(kIds),
            "*[System[Provider[@Name='Microsoft-Windows-WHEA-Logger'] and (EventID=22 or EventID=46 or "
            "EventID=48)]]");
}

TEST(MemoryArea, FromTheKernelsCountsWithoutTimes) {
  using platform::device::MemoryReadings;
  // The readings carry the start as a number of seconds, while the expected texts are made from
  // the same day.
  const std::int64_t started = day(2).seconds;
  const std::string since = " since the computer started on " + day_text(day(2));
  const std::string size = " (23.5 GB of memory)";
  // 24678064 KiB divided by 1024 twice is 23.53, shown as 23.5 GB. The ull suffix keeps the
  // product in 64 bits; it does not fit in 32.
  constexpr std::uint64_t kBytes = 24678064ull * 1024;
  // The readings are, in order, bytes of memory, corrected errors, uncorrected errors and start
  // time, each of which may be missing.
  struct Case {
    std::string what;
    MemoryReadings readings;
    HealthStatus status;
    std::string summary;
    std::optional<std::uint32_t> corrected;
  };
  // Missing counts and zero counts share a status and a summary, but the record keeps them apart
  // as empty and 0. Uncorrected errors decide the summary, with the 4 corrected ones left to their
  // own field. A missing start or size only drops its part of the sentence.
  const std::vector<Case> cases = {
      {"no controller counts", {kBytes, std::nullopt, std::nullopt, started}, HealthStatus::Ok,
       "No memory errors reported" + since + size, std::nullopt},
      {"clean controllers", {kBytes, 0, 0, started}, HealthStatus::Ok, "No memory errors reported" + since + size,
       0u},
      {"corrected", {kBytes, 1, 0, started}, HealthStatus::Warning,
       "The memory controller corrected 1 memory error" + since + size, 1u},
      {"uncorrected", {kBytes, 4, 2, started}, HealthStatus::Failing,
       "The memory controller found 2 memory errors it could not correct" + since + size, 4u},
      {"no start time, no size", {std::nullopt, 3, 0, std::nullopt}, HealthStatus::Warning,
       "The memory controller corrected 3 memory errors", 3u},
      {"nothing read", {}, HealthStatus::NotAvailable,
       "Linux did not say how much memory this computer has or whether it found errors in it", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = memory_from_readings(c.readings);
    EXPECT_EQ(m.status, c.status) << c.what;
    EXPECT_EQ(m.summary, c.summary) << c.what;
    EXPECT_EQ(m.corrected_errors, c.corrected) << c.what;
    EXPECT_EQ(m.last_error_at, std::nullopt) << c.what;  // counts carry no times
    // Advice for errors, and for a computer whose controllers count nothing.
    const bool advised = c.status == HealthStatus::Warning || c.status == HealthStatus::Failing ||
                         (c.status == HealthStatus::Ok && !c.readings.corrected);
    EXPECT_EQ(m.advice.has_value(), advised) << c.what;
  }
  // The computer's start stands in for the start of the log, because the kernel's counts begin
  // there.
  EXPECT_EQ(memory_from_readings({kBytes, 0, 0, started}).log_since, "2026-03-02T12:00:00+00:00");
}

TEST(CameraArea, RulesInOrder) {
  // Passes the device through camera_reading, so the area is tested on readings made the usual
  // way.
  auto cam = [](std::string name, CameraDevice::Kind kind, std::uint32_t problem = 0) {
    return camera_reading(CameraDevice{std::move(name), kind, problem});
  };
  using K = CameraDevice::Kind;
  EXPECT_EQ(cam("", K::Working).name, "Camera");
  EXPECT_EQ(cam("X", K::Problem, 10).note, "The system reports a problem with it (code 10)");
  struct Case {
    std::vector<CameraReading> cams;
    std::optional<bool> access, apps;
    HealthStatus status;
    std::string summary;
  };
  // The first rule that applies wins: a camera with a problem, one turned off, access off for the
  // computer, access off for apps, a camera in an unknown state, and then all working. With both
  // settings false only the computer's is told. An empty setting does not count as a refusal.
  const Case cases[] = {
      {{cam("A", K::Problem, 10), cam("B", K::TurnedOff)},
       true,
       true,
       HealthStatus::Failing,
       "The system reports a problem with A"},
      {{cam("B", K::TurnedOff)}, true, true, HealthStatus::Warning, "B is turned off in the system's device settings"},
      {{cam("A", K::Working)},
       false,
       false,
       HealthStatus::Warning,
       "The system reports A working, but camera access is turned off for this computer"},
      {{cam("A", K::Working)},
       std::nullopt,
       false,
       HealthStatus::Warning,
       "The system reports A working, but your privacy settings do not let apps use it"},
      {{cam("A", K::Working), cam("B", K::Working)},
       true,
       std::nullopt,
       HealthStatus::Ok,
       "The system reports both cameras working"},
      {{cam("A", K::Working), cam("B", K::Working), cam("C", K::Working)},
       std::nullopt,
       std::nullopt,
       HealthStatus::Ok,
       "The system reports all 3 cameras working"},
      {{cam("A", K::Working), cam("B", K::Unknown)},
       std::nullopt,
       std::nullopt,
       HealthStatus::NotAvailable,
       "The system reports A working, and did not say whether B works"},
  };
  for (const auto& c : cases) {
    const auto area = camera_from_readings(c.cams, c.access, c.apps);
    EXPECT_EQ(area.status, c.status) << c.summary;
    EXPECT_EQ(area.summary, c.summary);
  }
  const auto none = camera_from_readings(std::vector<CameraReading>{}, std::nullopt, std::nullopt);
  EXPECT_EQ(none.summary, "No camera: the system lists none on this computer");
  // The system did answer and its answer was an empty list, so `listed` is true.
  EXPECT_TRUE(none.listed);
  // Nine cameras are cut to eight.
  EXPECT_EQ(camera_from_readings(std::vector<CameraReading>(9, cam("A", K::Working)), {}, {}).cameras.size(),
            8u);
}

TEST(NetworkArea, AdaptersAndInternet) {
  // After name and description come the interface type, whether it is connected and whether it is
  // turned off. The types 6 and 71 are the standard numbers for Ethernet and Wi-Fi.
  const InterfaceRow ethernet{"Ethernet", "Intel", 6, true, false};
  const InterfaceRow wifi{"Wi-Fi", "Radio", 71, false, false};
  auto n = network_from_adapters(std::vector{ethernet, wifi}, true);
  EXPECT_EQ(n.status, HealthStatus::Ok);
  // The summary names connected adapters only; Wi-Fi stays in the list as not connected.
  EXPECT_EQ(n.summary, "Connected to the internet through Ethernet");
  EXPECT_EQ(n.adapters[1].state, "not_connected");
  auto wifi_up = wifi;
  wifi_up.up = true;
  n = network_from_adapters(std::vector{ethernet, wifi_up}, false);
  EXPECT_EQ(n.summary, "Connected through Ethernet and Wi-Fi, but the system says there is no internet access");
  // Three answers are possible about internet access, and not knowing must not read as having
  // none.
  EXPECT_EQ(network_from_adapters(std::vector{ethernet}, std::nullopt).summary,
            "Connected through Ethernet. The system did not say whether there is internet access");
  // The name is blank, so the description takes its place. Being turned off, not merely
  // unconnected, is what brings the advice about Settings.
  const InterfaceRow off{" ", "Realtek", 244, false, true};
  n = network_from_adapters(std::vector{off}, std::nullopt);
  EXPECT_EQ(n.adapters[0].name, "Realtek");
  EXPECT_EQ(n.adapters[0].kind, "mobile");
  EXPECT_TRUE(n.advice->find("turned on in Settings") != std::string::npos);
  // Twenty adapters are cut to sixteen.
  EXPECT_EQ(network_from_adapters(std::vector<InterfaceRow>(20, ethernet), true).adapters.size(), 16u);
  EXPECT_EQ(network_from_adapters(std::nullopt, true).summary,
            "The system did not say which network adapters this computer has");
  // Without a Bluetooth part its key is left out of the written record altogether, not written as
  // empty.
  EXPECT_EQ(codec::to_text(n).find("bluetooth"), std::string::npos);
}

TEST(BluetoothPart, AdaptersThenRadio) {
  using S = BluetoothAdapter::State;
  // No adapter and no radio means no Bluetooth part at all, rather than one that reports a fault.
  EXPECT_EQ(bluetooth_from_adapters(std::vector<BluetoothAdapter>{}, Radio::None), std::nullopt);
  // The disabled adapter decides, even though the radio says it is on.
  EXPECT_EQ(
      bluetooth_from_adapters(std::vector<BluetoothAdapter>{{"BT", "USB", S::Disabled}}, Radio::On)->state,
      "turned_off");
  // State and note come from the adapter with the problem, which has no name, so the name is taken
  // from the other one.
  auto problem = bluetooth_from_adapters(
      std::vector<BluetoothAdapter>{{"", "USB", S::Problem, 10}, {"Radio", "PCI", S::Working}}, Radio::On);
  EXPECT_EQ(problem->state, "problem");
  EXPECT_EQ(problem->note, "The system reports a problem with it (code 10)");
  EXPECT_EQ(problem->name, "Radio");
  // The adapter works but its radio is off, so the note tells how to turn it on.
  EXPECT_EQ(
      bluetooth_from_adapters(std::vector<BluetoothAdapter>{{"Intel", "USB", S::Working}}, Radio::Off)->note,
      "It can be turned on in Settings → Bluetooth & devices");
  // The radio alone is enough for a part when the adapters could not be read; it then gets the
  // general name.
  const auto radio_only = bluetooth_from_adapters(std::nullopt, Radio::On);
  EXPECT_EQ(radio_only->name, "Bluetooth");
  EXPECT_EQ(radio_only->note, std::nullopt);
  // These enumerators stand for devices reached over Bluetooth or made by software, not for the
  // adapter itself. A real bus name is accepted in either case and with spaces around it.
  for (const char* e : {"BTHENUM", "BthLE", "ROOT", "SWD", ""}) EXPECT_FALSE(is_bluetooth_adapter(e)) << e;
  EXPECT_TRUE(is_bluetooth_adapter(" usb "));
}

// The report waits for its five areas under one deadline: a late area gets
// the not-answered record and the others keep their readers' records.
TEST(DeviceHealthReport, LateAreaAndDeadline) {
  Readers readers;
  readers.battery = [] {
    // Longer than the 1.5-second deadline below, but short enough for the test to wait for its end
    // later.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return battery_from_readings(false, {});
  };
  readers.disks = [](Deadline) { return disks_from_rows(std::nullopt, false); };
  readers.memory = [](Deadline) { return memory_from_counts(std::nullopt); };
  readers.network = [](Deadline) { return network_from_adapters(std::vector<InterfaceRow>{}, std::nullopt); };
  // A reader that throws must not end the report: its area gets the same record as one that did
  // not answer.
  readers.camera = []() -> Camera { throw std::runtime_error("gone"); };
  const auto report = read_all(readers, std::chrono::milliseconds(1500));
  EXPECT_EQ(report.version, 2u);
  EXPECT_EQ(report.battery, battery_not_answered());
  // The sentence says 20 seconds whatever deadline the caller passed, here 1.5.
  EXPECT_EQ(report.battery.summary, "The system did not answer within 20 seconds. Run the check again later.");
  EXPECT_EQ(report.camera, camera_not_answered());
  EXPECT_EQ(report.disks.summary, "The system did not say how this computer's disks are");
  EXPECT_EQ(report.network.summary, "The system lists no network adapter in this computer");
  EXPECT_TRUE(report.checked_at.ends_with("+00:00"));
  // The hung battery probe still runs: a new report starts no second one and
  // gives the area its not-answered record at once.
  ASSERT_TRUE(probe_guard::running("health-battery"));
  // Atomic because the reader may run on another thread. It is captured by reference, so it must
  // outlive any probe started with this reader.
  std::atomic<int> battery_reads = 0;
  readers.battery = [&] {
    ++battery_reads;
    return battery_from_readings(false, {});
  };
  readers.camera = read_camera;
  const auto again = read_all(readers, std::chrono::milliseconds(1500));
  // Zero shows that the new reader was not started while the old probe held the name.
  EXPECT_EQ(battery_reads.load(), 0);
  EXPECT_EQ(again.battery, battery_not_answered());
  // Waits up to 5 seconds, 100 times 50 ms, for the sleeping probe to end and free its name.
  for (int i = 0; i < 100 && probe_guard::running("health-battery"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // With the name free again the battery is read normally, and exactly once over both reports made
  // with the new reader.
  EXPECT_EQ(read_all(readers, std::chrono::seconds(5)).battery.summary,
            "No battery (this computer runs on mains power)");
  EXPECT_EQ(battery_reads.load(), 1);
}

TEST(DeviceHealthReport, CheckedAtFraction) {
  using namespace std::chrono;
  // Whole seconds are written without a fraction; a quarter second adds three digits, ".250".
  const auto whole = sys_days(year(2025) / 1 / 2) + hours(3) + minutes(4) + seconds(5);
  EXPECT_EQ(utc_offset_text(whole), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(utc_offset_text(whole + milliseconds(250)), "2025-01-02T03:04:05.250+00:00");
}

}  // namespace
}  // namespace app_lib::engine::device_health
