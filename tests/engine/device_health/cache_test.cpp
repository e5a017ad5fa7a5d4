#include "engine/device_health/cache.h"

#include <gtest/gtest.h>

#include "engine/device_health/memory_test.h"

namespace app_lib::engine::device_health {
namespace {

// Seconds since the start: 0 takes full reading 1, 3 reuses it, 63 reuses it with a new battery
// reading, a fresh ask at 63 takes reading 2, and 21663 takes reading 3.
TEST(HealthCacheTest, ReusesReadingsAndRefreshesTheBattery) {
  Clock::time_point now{};
  int full = 0;
  int battery = 0;
  HealthCache::Sources sources;
  sources.now = [&] { return now; };
  sources.read_all = [&] {
    DeviceHealth h;
    h.checked_at = std::to_string(++full);
    return h;
  };
  sources.read_battery = [&](Clock::duration) {
    Battery b;
    b.summary = "battery " + std::to_string(++battery);
    return std::optional(b);
  };
  HealthCache cache(sources);
  EXPECT_EQ(cache.for_report(false).checked_at, "1");
  now += std::chrono::seconds(3);
  EXPECT_EQ(cache.for_report(true).checked_at, "1") << "a fresh ask within 5 seconds takes the last reading";
  EXPECT_EQ(battery, 0);
  now += std::chrono::seconds(60);
  const auto reused = cache.for_report(false);
  EXPECT_EQ(reused.checked_at, "1");
  EXPECT_EQ(reused.battery.summary, "battery 1") << "a minute-old reading has its battery read again";
  // The clock has not moved since the battery was read, so the counter must stay at 1.
  EXPECT_EQ(cache.for_report(false).battery.summary, "battery 1");
  EXPECT_EQ(cache.for_report(true).checked_at, "2");
  now += std::chrono::seconds(21600);
  EXPECT_EQ(cache.for_report(false).checked_at, "3");
  EXPECT_EQ(full, 3);
}

TEST(MemoryTestTest, ReadsAndSchedulesThroughBcdedit) {
  bool in_sequence = false;
  std::vector<std::vector<std::string>> asked;
  auto bcdedit = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
    asked.push_back(args);
    if (args[0] == "/bootsequence") {
      // Any third argument other than /addfirst clears the flag, which is how cancelling shows up
      // in the next listing.
      in_sequence = args[2] == "/addfirst";
      return "The operation completed successfully.";
    }
    if (args[1] == memory_diagnostic::kTester) return "identifier {b2721d73-1db4-4c62-bf78-c548a880142d}\n";
    return std::string("identifier {9dea862c-5cdd-4e70-acc1-f32b344d4795}\n") +
           (in_sequence ? "bootsequence            {B2721D73-1DB4-4C62-BF78-C548A880142D}\n" : "") +
           "timeout 30\n";
  };
  auto state = memory_diagnostic::scheduled(false, bcdedit);
  EXPECT_EQ(state.available, true);
  EXPECT_EQ(state.scheduled, false);
  EXPECT_EQ(state.message, "No memory test is scheduled.");
  state = memory_diagnostic::schedule(true, bcdedit);
  EXPECT_EQ(state.scheduled, true);
  EXPECT_TRUE(state.message.starts_with("Windows Memory Diagnostic will test"));
  EXPECT_EQ(memory_diagnostic::cancel(true, bcdedit).scheduled, false);
  // No output at all must leave availability unset, which differs from a definite false.
  const auto unread =
      memory_diagnostic::scheduled(false, [](const auto&) { return std::optional<std::string>(); });
  EXPECT_EQ(unread.available, std::nullopt);
  EXPECT_EQ(
      unread.message,
      "The system did not say whether a memory test is scheduled: only an administrator may read its boot "
      "settings.");
}

}  // namespace
}  // namespace app_lib::engine::device_health
