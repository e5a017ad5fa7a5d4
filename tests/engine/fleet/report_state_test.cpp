// The report state's two wake-up signals and the delay after a new alert.
#include <gtest/gtest.h>

#include <thread>

#include "engine/fleet/report_state.h"

namespace app_lib::fleet {
namespace {

using namespace std::chrono_literals;

// A signal is a flag and not a count, so repeated raises before a wait become one wake. The two
// kinds have separate flags, and taking one leaves the other set.
TEST(ReportWake, OnePermitPerSignal) {
  ReportWake wake;
  std::atomic<bool> stopping{false};
  // A function and not a fixed time, so that each wait gets its own 50 ms from the moment it
  // begins.
  const auto soon = [] { return SteadyClock::now() + 50ms; };
  wake.raise_report_now();
  wake.raise_report_now();
  EXPECT_EQ(wake.wait_until(soon(), stopping), Woken::ReportNow);
  EXPECT_EQ(wake.wait_until(soon(), stopping), Woken::Timeout);  // two raises, one wake

  wake.raise_new_alert();
  wake.raise_report_now();
  // The alert was raised first, but the request to report now is served first.
  EXPECT_EQ(wake.wait_until(soon(), stopping), Woken::ReportNow);
  EXPECT_EQ(wake.wait_until(soon(), stopping), Woken::NewAlert);
  EXPECT_EQ(wake.wait_until(soon(), stopping), Woken::Timeout);
}

// The deadline of 60 seconds is far beyond the 20 ms pause, so a result other than Timeout shows
// that the signal itself ended the wait.
TEST(ReportWake, ARaiseOrAStopEndsAWait) {
  ReportWake wake;
  std::atomic<bool> stopping{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    wake.raise_new_alert();
  });
  EXPECT_EQ(wake.wait_until(SteadyClock::now() + 60s, stopping), Woken::NewAlert);
  raiser.join();

  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    // Set before the wake-up, so that the woken wait sees the stop when it looks at the flag.
    stopping = true;
    wake.wake_for_stop();
  });
  EXPECT_EQ(wake.wait_until(SteadyClock::now() + 60s, stopping), Woken::Stopping);
  stopper.join();
}

TEST(ReportSoonDelay, SixtySecondsApartAtLeastFiveAfterTheAlert) {
  FleetReportState state;
  const auto start = SteadyClock::now();
  EXPECT_EQ(report_soon_delay(state, start), 5s);  // no cycle started yet
  mark_report_start(state, start);
  // The delay is what remains of 60 seconds since the last start, but at least 5. After 10 seconds
  // 50 remain; after 56 the remaining 4 are raised to 5.
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
      {0ms, 60s}, {10s, 50s}, {56s, 5s}, {59s, 5s}, {60s, 5s}, {5min, 5s},
  };
  for (const auto& [after, want] : cases) {
    EXPECT_EQ(report_soon_delay(state, start + after), want) << after.count();
  }
}

TEST(ReportState, ForgettingEmptiesTheChecksAndTheHealthReading) {
  FleetReportState state;
  int readings = 0;
  engine::device_health::HealthCache::Sources counted;
  // Counts full readings. Two requests in a row cost one, because the second is answered from the
  // cache.
  counted.read_all = [&] {
    ++readings;
    return device_health::DeviceHealth{};
  };
  counted.read_battery = [](engine::device_health::Clock::duration) { return std::optional<device_health::Battery>(); };
  state.health = std::make_shared<engine::device_health::HealthCache>(counted);
  state.health->for_report(false);
  state.health->for_report(false);
  EXPECT_EQ(readings, 1);
  **state.checks.lock() = CheckCache{};
  **state.updates.lock() = UpdatesCache{};
  forget_cached_readings(state);
  EXPECT_FALSE(**state.checks.lock());
  EXPECT_TRUE(**state.updates.lock());  // the Windows Update summary keeps its own times
  state.health->for_report(false);
  // A second reading shows that the cached one was really dropped, though the HealthCache object
  // itself stays in place.
  EXPECT_EQ(readings, 2);
}

}  // namespace
}  // namespace app_lib::fleet
