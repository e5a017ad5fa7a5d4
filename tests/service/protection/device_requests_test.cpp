// The service's device, battery and hand-over requests: the modules each
// session's app runs, the update choices with the install id, the memory test
// that only asks, device health's wake of the company report, and the battery
// record read by the stand-in tool into a cache that reads again when due.
#include "service/protection/requests_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "service/protection/dispatch_world.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::protection_service::device_requests_testing {
namespace {

using dispatch_testing::ann_caller;
using dispatch_testing::bob_caller;
using dispatch_testing::data_of;
using dispatch_testing::refusal_of;
using host::DeviceRequests;
using host::handle_device_request;

class DeviceRequestsTest : public ::testing::Test {
 protected:
  // Each test gets its own database, so no stored choice carries over from one test to the next.
  DeviceRequestsTest() { parts->database = db::testing::open_or_fail(temp.path() / "data"); }
  // Success here means both that the family knows the request and that it was carried out; either
  // failure turns into an error.
  Handled ask(const Request& request, const Caller& caller) {
    auto answered = handle_device_request(*parts, request, caller);
    if (!answered) return std::unexpected(std::string("not of the family"));
    return std::move(*answered);
  }
  // A failed read and a missing row both give nullopt, so comparing with an expected text fails in
  // either case.
  std::optional<std::string> setting(std::string_view key) {
    auto stored = db::sqlite::get_setting(*parts->database, key);
    return stored ? *stored : std::nullopt;
  }

  test_support::TempFolder temp;
  std::shared_ptr<DeviceRequests> parts = std::make_shared<DeviceRequests>();
};

TEST_F(DeviceRequestsTest, EachSessionKeepsItsOwnAppModules) {
  const std::vector<ModuleRun> realtime{{"realtime", true, true, false}};
  const std::vector<ModuleRun> usb{{"usb-guard", true, false, false}};
  ASSERT_TRUE(ask(ops::AppModules{realtime}, bob_caller(3)));
  ASSERT_TRUE(ask(ops::AppModules{usb}, ann_caller()));
  // A second report from session 3 replaces its whole list: realtime is gone afterwards, not
  // joined by usb-guard.
  ASSERT_TRUE(ask(ops::AppModules{usb}, bob_caller(3)));
  // The guard holds the table's lock to the end of the test, so no further request that touches
  // the table belongs after this line.
  auto table = parts->app_modules.lock();
  ASSERT_TRUE(table);
  EXPECT_EQ((**table).at(3), usb);
  EXPECT_EQ((**table).at(ann_caller().session), usb);
  // Three reports came from two sessions, so two entries remain.
  EXPECT_EQ((**table).size(), 2u);
}

TEST_F(DeviceRequestsTest, UpdateChoicesAreKeptPerPersonAndOnlyAUuidIsAnInstallId) {
  const std::string id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
  ASSERT_TRUE(ask(ops::AppUpdates{true, id}, bob_caller()));
  // A text that is no UUID does not fail the request: Ann's choice is still stored, and the id Bob
  // sent before stays in place.
  ASSERT_TRUE(ask(ops::AppUpdates{false, "not an id"}, ann_caller()));
  EXPECT_EQ(setting(host::kUpdateChoicesKey),
            R"({"S-1-22-1-1000":false,"S-1-22-1-1001":true})");  // names in sorted order
  EXPECT_EQ(setting(host::kUpdateInstallIdKey), id);
  EXPECT_EQ(host::update_install_id(*parts->database), id);

  // The braced, upper-case form is accepted too, and it is stored exactly as sent, without being
  // brought to one spelling.
  const std::string other = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  ASSERT_TRUE(ask(ops::AppUpdates{true, other}, bob_caller()));
  EXPECT_EQ(setting(host::kUpdateInstallIdKey), other);

  // A damaged row reads as no choices, and the next wish starts it anew.
  ASSERT_TRUE(db::sqlite::set_setting(*parts->database, host::kUpdateChoicesKey, "[1,2"));
  EXPECT_EQ(host::read_update_choices(*parts->database).value(), (std::map<std::string, bool>{}));
  // With no id in the request the stored one stays. The damaged row is replaced as a whole, so
  // Bob's earlier choice is gone and only Ann's is written.
  ASSERT_TRUE(ask(ops::AppUpdates{true, std::nullopt}, ann_caller()));
  EXPECT_EQ(setting(host::kUpdateChoicesKey), R"({"S-1-22-1-1000":true})");
  EXPECT_EQ(setting(host::kUpdateInstallIdKey), other);
}

// The answer is no only when at least one signed-in person has a stored wish and all the stored
// wishes among them are no.
TEST_F(DeviceRequestsTest, TheServiceMayUpdateByItselfUnlessEverySignedInWishIsNo) {
  const std::string bob = "S-1-22-1-1001", ann = "S-1-22-1-1000", carl = "S-1-22-1-1002";
  // Nobody has a wish yet.
  EXPECT_TRUE(host::update_choices(*parts->database, {bob}));
  ASSERT_TRUE(db::sqlite::set_setting(*parts->database, host::kUpdateChoicesKey,
                                      R"({"S-1-22-1-1000":false,"S-1-22-1-1001":true})"));
  struct Row {
    std::vector<std::string> signed_in;
    bool may;
  };
  // Carl has no stored wish and counts neither way: alone he leaves the answer at yes, but beside
  // Ann, whose wish is no, he does not outweigh her. One yes is enough, as Ann with Bob shows, and
  // an empty list also gives yes.
  for (const Row& row : {Row{{}, true}, Row{{ann}, false}, Row{{bob}, true}, Row{{ann, bob}, true},
                         Row{{carl}, true}, Row{{ann, carl}, false}})
    EXPECT_EQ(host::update_choices(*parts->database, row.signed_in), row.may) << row.signed_in.size();
}

// The answers are 0 for nothing in the way, 1 for a running scan, and 2 for a paused scan or
// gaming mode. A running scan is judged first, so Scanning with gaming on gives 1, while Idle with
// gaming on gives 2.
TEST(DeviceRequestsScan, WhatStandsInTheWayOfAnInstall) {
  using engine::scanner::ScanStatus;
  struct Row {
    ScanStatus status;
    bool gaming;
    int answer;
  };
  for (const Row& row : {Row{ScanStatus::Idle, false, 0}, Row{ScanStatus::Completed, false, 0},
                         Row{ScanStatus::Cancelled, false, 0}, Row{ScanStatus::Scanning, false, 1},
                         Row{ScanStatus::Scanning, true, 1}, Row{ScanStatus::Paused, false, 2},
                         Row{ScanStatus::Idle, true, 2}}) {
    // A new state for each row keeps the gaming flag and the status of one row out of the next.
    auto state = state::AppState::make();
    (void)state->scan->with([&](engine::scanner::ScanState& s) { s.status = row.status; });
    state->gaming_mode->store(row.gaming);
    EXPECT_EQ(host::scan_running(*state), row.answer) << static_cast<int>(row.status) << row.gaming;
  }
  state::AppState missing = *state::AppState::make();
  // When the scan state cannot be looked at, the answer is the same 1 as for a running scan, so
  // not knowing counts as being in the way.
  missing.scan.reset();
  EXPECT_EQ(host::scan_running(missing), 1);
}

// Four spellings pass: hyphenated, 32 bare hex digits, in braces, and with the urn:uuid: prefix,
// in either letter case. The near misses each break one thing: a digit too few, an underscore
// where the last hyphen belongs, and a g among the hex digits.
TEST(DeviceRequestsUuid, TheFormsAStandardParserTakes) {
  const struct {
    const char* text;
    bool uuid;
  } cases[] = {
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", true}, {"6F1C2A9E3B4D4E5F8A7B1C2D3E4F5A6B", true},
      {"{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}", true}, {"urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", true},
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6", false},   {"6f1c2a9e-3b4d-4e5f-8a7b_1c2d3e4f5a6b", false},
      {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::reads_as_uuid(c.text), c.uuid) << c.text;
}

TEST_F(DeviceRequestsTest, TheMemoryTestWithoutAScheduleOnlyAsks) {
  std::vector<std::optional<bool>> asked;
  // Standing in for the real memory test, this records what the handler passes on, so nothing is
  // scheduled on the machine running the tests.
  parts->memory_test = [&](std::optional<bool> schedule) {
    asked.push_back(schedule);
    return device_health::MemoryTest{};
  };
  ASSERT_TRUE(ask(ops::MemoryTest{std::nullopt}, bob_caller()));
  ASSERT_TRUE(ask(ops::MemoryTest{true}, bob_caller()));
  // A missing schedule has to arrive as nullopt and not as false, because the callee tells a plain
  // question from a choice by that difference.
  EXPECT_EQ(asked, (std::vector<std::optional<bool>>{std::nullopt, true}));
}

TEST_F(DeviceRequestsTest, OnlyAFreshReadingWakesTheCompanyReport) {
  std::atomic<int> readings = 0, wakes = 0;
  engine::device_health::HealthCache::Sources sources;
  // The fixed checked_at lets the test see that the answer came from this source and not from a
  // default value.
  sources.read_all = [&] {
    ++readings;
    device_health::DeviceHealth health;
    health.checked_at = "2026-12-31T10:00:00+00:00";
    return health;
  };
  sources.read_battery = [](auto) { return std::optional<device_health::Battery>(); };
  parts->health = std::make_shared<engine::device_health::HealthCache>(sources);
  parts->wake_report = [&] { ++wakes; };
  // The cache starts with nothing, so even this request without the fresh flag leads to a reading.
  // It still wakes nobody: the wake follows the flag in the request, not whether a reading took
  // place.
  EXPECT_EQ(data_of(ask(ops::DeviceHealth{false}, bob_caller()))["checked_at"], "2026-12-31T10:00:00+00:00");
  EXPECT_EQ(wakes, 0);
  ASSERT_TRUE(ask(ops::DeviceHealth{true}, bob_caller()));
  EXPECT_EQ(wakes, 1);
  // Only a lower bound is checked, because the number of readings is the cache's own affair.
  EXPECT_GE(readings, 1);
}

TEST_F(DeviceRequestsTest, OtherRequestsAreNotOfTheFamily) {
  // Calls the handler directly, because the fixture's ask would turn "not of the family" into an
  // ordinary error and hide what is tested here.
  EXPECT_FALSE(handle_device_request(*parts, ops::ScanProgress{}, bob_caller()));
}

// ---- The battery record ----

using usage_battery::BatteryCache;
using usage_battery::BatteryRecord;

// The single row lies at 1000, which is also first and last, so the range 0 to 2000 asked for
// below takes it in. The app and user lists hold one name each.
BatteryRecord one_row_record() {
  BatteryRecord record;
  record.first = 1000;
  record.last = 1000;
  record.apps = {"C:\\Apps\\editor.exe"};
  record.users = {"S-1-22-1-1001"};
  record.rows = {{1000, 50, 10, 0, 0}};
  return record;
}

TEST(BatteryCacheAnswers, TheFirstReadIsWaitedForAndFailuresAreSaid) {
  // Shared with the reading thread, which may end after an answer was given.
  struct World {
    std::atomic<int> reads = 0;
    // A clock moved by hand lets the test step over the ten minutes and the hour without sleeping.
    std::atomic<std::int64_t> now = 10'000;
    std::atomic<bool> fail = true;
  };
  auto world = std::make_shared<World>();
  BatteryCache cache(
      [world](const std::filesystem::path&) -> std::expected<BatteryRecord, std::string> {
        // Counted before the outcome is decided, so failed reads show up in the count as well.
        ++world->reads;
        if (world->fail) return std::unexpected(std::string("The battery report was refused (exit code: 3)."));
        return one_row_record();
      },
      [world] { return world->now.load(); }, std::chrono::seconds(5));
  // The path is never opened, since the reader above ignores it.
  const auto ask = [&] { return cache.answer("S-1-22-1-1001", 0, 2000, "/nonexistent"); };
  auto failed = ask();
  EXPECT_FALSE(failed.said);
  EXPECT_EQ(failed.why, "The battery report was refused (exit code: 3).");
  // A failed read is tried again only after ten minutes.
  world->fail = false;
  // At 599 seconds the old failure is repeated without a new read. One second more makes 600, and
  // the next question reads again, so the limit itself already counts as due.
  world->now += 599;
  EXPECT_EQ(ask().why, "The battery report was refused (exit code: 3).");
  EXPECT_EQ(world->reads, 1);
  world->now += 1;
  auto read = ask();
  EXPECT_TRUE(read.said);
  ASSERT_EQ(read.apps.size(), 1u);
  EXPECT_EQ(world->reads, 2);
  // A good read holds for an hour; after it the record is answered while the
  // next read runs, and kept when that read fails.
  world->fail = true;
  // The good read was made at 10,600. At 14,199 it still holds, and at 14,200, a full 3600 seconds
  // later, a new read is started.
  world->now += 3599;
  EXPECT_TRUE(ask().said);
  EXPECT_EQ(world->reads, 2);
  world->now += 1;
  EXPECT_TRUE(ask().said);
  // That read runs on another thread, so its count is awaited for up to 5 seconds rather than
  // expected at once.
  for (int i = 0; i < 500 && world->reads < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(world->reads, 3);
  EXPECT_TRUE(ask().said);
}

// The end of the record is moved back by the offset only when it lies after now and the offset
// brings it to now or earlier. With now at 100,000 and an offset of 3600, an end of 103,300
// becomes 99,700, while 97,000 and 50,000 are already past and stay.
TEST(BatteryClock, LocalTimesAreMovedByTheOffset) {
  const std::int64_t now = 100'000;
  const struct {
    const char* name;
    std::int64_t last;
    std::int32_t offset;
    std::int64_t expected_last;
  } cases[] = {
      {"UTC near now", now - 3000, 3600, now - 3000},
      {"local an hour east", now + 3600 - 300, 3600, now - 300},
      {"no offset", now + 3600, 0, now + 3600},
      {"neither", now - 50'000, 3600, now - 50'000},
  };
  for (const auto& c : cases) {
    BatteryRecord record = one_row_record();
    record.last = c.last;
    EXPECT_EQ(usage_battery::fix_clock(record, now, c.offset).last, c.expected_last) << c.name;
  }
}

TEST(BatteryTool, TheStandInToolWritesTheRecordAndARefusalIsSaid) {
  test_support::TempFolder temp;
  const test_support::InTempRoot root(temp.path());
  std::filesystem::create_directories(temp.path() / "tools");
  const auto tool = temp.path() / "tools" / "powercfg.exe";
  const auto write_tool = [&](std::string_view body) {
    // The unnamed stream closes at the end of this statement, so the script is complete before it
    // is made executable and run. Opening it also empties the file, so each body replaces the one
    // before.
    std::ofstream(tool) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  };
  // The script checks the fixed arguments and leaves with 9 if they differ, so a changed command
  // line shows up as a failed read. The third argument is the file to write. Each backslash is
  // doubled once for C++ and once for printf, so the CSV holds C:\Apps\editor.exe with single
  // ones.
  write_tool(
      "[ \"$1 $2 $4\" = \"/srumutil /output /csv\" ] || exit 9\n"
      "printf 'AppId,UserId,TimeStamp,OnBattery,DisplayEnergyConsumption,TotalEnergyConsumption\\n"
      "C:\\\\Apps\\\\editor.exe,S-1-22-1-1001,2026-12-31 09:00:00,True,5,40\\n' > \"$3\"\n");
  auto read = usage_battery::read_with_tool(temp.path() / "usage");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->rows.size(), 1u);
  EXPECT_EQ(read->apps, (std::vector<std::string>{"C:\\Apps\\editor.exe"}));
  // The CSV is only a step on the way: it must be gone once its rows have been read.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "usage" / usage_battery::kBatteryCsv));

  write_tool("exit 3\n");
  // The tool printed nothing, so the sentence is the general one with the exit code.
  EXPECT_EQ(usage_battery::read_with_tool(temp.path() / "usage").error(), "The battery report was refused (exit code: 3).");
  // A tool that says why it keeps no record has its own sentence shown.
  write_tool("printf '  This computer keeps no record.\\r\\nmore\\n'; exit 1\n");
  // Only the first printed line is used, without its leading spaces and carriage return; "more" is
  // dropped, and so is the exit code.
  EXPECT_EQ(usage_battery::read_with_tool(temp.path() / "usage").error(), "This computer keeps no record.");
  std::filesystem::remove(tool);
  EXPECT_EQ(usage_battery::read_with_tool(temp.path() / "usage").error(), "The battery report's tool was not found.");
}

}  // namespace
}  // namespace app_lib::protection_service::device_requests_testing
