/*
 * Checks that device health comes from the protection service when it answers and from the app's
 * own cache otherwise, and that the memory-test command passes its flag on. The fixture gives the
 * cache a source that numbers its readings, so checked_at shows who made a reading and which one
 * it was. That cache lives in the FleetReportState registered with the App, which also carries the
 * report's wake signal. Calls within a test build on each other, because the cache and the link
 * keep their state.
 */
#include "app/commands/health.h"

#include <gtest/gtest.h>

#include "app/commands/data_link.h"
#include "base/records/shell_results.h"
#include "engine/fleet/report_state.h"

namespace app_lib::commands::health {
namespace {

using testing::DataLink;
using testing::QuietShell;

class HealthCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    app_->manage<settings::ProtectionLink>(link_);
    engine::device_health::HealthCache::Sources sources;
    // The lambda captures the fixture to count readings: the first gives "read here 1", a second
    // would give "read here 2".
    sources.read_all = [this] {
      device_health::DeviceHealth h;
      h.checked_at = "read here " + std::to_string(++reads_);
      return h;
    };
    sources.read_battery = [](engine::device_health::Clock::duration) { return std::nullopt; };
    report_state_->health = std::make_shared<engine::device_health::HealthCache>(std::move(sources));
    app_->manage(report_state_);
  }
  // Whether the report-now signal was raised (the wait takes its one permit).
  bool report_raised() {
    const std::atomic<bool> stopping = false;
    // The deadline is the current time, so this does not wait for a later signal. A raised signal
    // is used up, so a second call sees only what happened after the first.
    return report_state_->wake.wait_until(app_lib::fleet::SteadyClock::now(), stopping) ==
           app_lib::fleet::Woken::ReportNow;
  }
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command, json::Value args) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }

  std::shared_ptr<App> app_;
  std::shared_ptr<DataLink> link_ = std::make_shared<DataLink>();
  std::shared_ptr<app_lib::fleet::FleetReportState> report_state_ =
      std::make_shared<app_lib::fleet::FleetReportState>();
  int reads_ = 0;
};

TEST_F(HealthCommands, TheServiceAnswersWhenItCanAndTheAppReadsOtherwise) {
  auto here = call(get_device_health, "get_device_health", {{"fresh", false}});
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(here->at("checked_at"), "read here 1") << "no service: read in the app";
  EXPECT_TRUE(link_->sent.empty());

  link_->up = true;
  device_health::DeviceHealth from_service;
  from_service.checked_at = "2026-12-31T12:00:00+00:00";
  link_->data = codec::to_value(from_service);
  auto asked = call(get_device_health, "get_device_health", {{"fresh", true}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->at("checked_at"), "2026-12-31T12:00:00+00:00");
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], (json::Value{{"op", "device_health"}, {"fresh", true}}));

  link_->refusal = "The protection service is busy";
  auto fallback = call(get_device_health, "get_device_health", {{"fresh", false}});
  ASSERT_TRUE(fallback) << fallback.error();
  // Still reading 1: with fresh set to false the cache hands back what it read in the first step
  // instead of reading again.
  EXPECT_EQ(fallback->at("checked_at"), "read here 1")
      << "a refusing service falls back to the app's reading";
  // A text where a boolean is needed is an error of its own and does not lead to the fallback
  // reading.
  EXPECT_FALSE(call(get_device_health, "get_device_health", {{"fresh", "yes"}}));
}

// The app reads through the one cache its company report reads, and a fresh
// reading made here wakes the report; the service's fresh reading wakes the
// service's own report, not the app's.
TEST_F(HealthCommands, AFreshReadingHereIsTheReportsAndWakesIt) {
  auto kept = call(get_device_health, "get_device_health", {{"fresh", false}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(report_raised());
  // A separate cache for the report would have had to read again and would show "read here 2".
  EXPECT_EQ(report_state_->health->for_report(false).checked_at, "read here 1")
      << "the report finds the reading the page made";

  auto fresh = call(get_device_health, "get_device_health", {{"fresh", true}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(report_raised());

  link_->up = true;
  link_->data = codec::to_value(device_health::DeviceHealth{});
  ASSERT_TRUE(call(get_device_health, "get_device_health", {{"fresh", true}}));
  // The check above already took the signal raised by the app's own fresh reading, so one seen
  // here could only come from the service's.
  EXPECT_FALSE(report_raised());
}

TEST_F(HealthCommands, TheMemoryTestGoesToTheServiceWithOrWithoutTheFlag) {
  link_->up = true;
  device_health::MemoryTest state;
  state.scheduled = true;
  state.message = "Windows Memory Diagnostic will test this PC's memory at the next restart.";
  link_->data = codec::to_value(state);
  auto scheduled = call(memory_test, "memory_test", {{"schedule", true}});
  ASSERT_TRUE(scheduled) << scheduled.error();
  EXPECT_EQ(scheduled->at("scheduled"), true);
  auto asked = call(memory_test, "memory_test", json::Value::object());
  ASSERT_TRUE(asked);
  ASSERT_EQ(link_->sent.size(), 2u);
  EXPECT_EQ(link_->sent[0], (json::Value{{"op", "memory_test"}, {"schedule", true}}));
  // A missing flag is sent as null and not as false, so the service can tell asking from an
  // explicit choice.
  EXPECT_EQ(link_->sent[1], (json::Value{{"op", "memory_test"}, {"schedule", nullptr}}))
      << "only asking changes nothing";
}

}  // namespace
}  // namespace app_lib::commands::health
