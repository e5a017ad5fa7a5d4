#include "engine/device_health/cache.h"

#include <gtest/gtest.h>

#include "engine/device_health/memory_test.h"

namespace app_lib::engine::device_health {
namespace {

TEST(HealthCacheTest, ReusesReadingsAndRefreshesTheNetwork) {
  Clock::time_point now{};
  int full = 0;
  int network = 0;
  bool network_answers = true;
  HealthCache::Sources sources;
  sources.now = [&] { return now; };
  sources.read_all = [&] {
    DeviceHealth h;
    h.checked_at = std::to_string(++full);
    h.network.summary = "network at reading " + std::to_string(full);
    h.battery.summary = "battery at reading " + std::to_string(full);
    return h;
  };
  sources.read_network = [&](Clock::duration limit) -> std::optional<Network> {
    EXPECT_EQ(limit, std::chrono::seconds(5));
    if (!network_answers) return std::nullopt;
    Network n;
    n.summary = "network " + std::to_string(++network);
    return n;
  };
  HealthCache cache(sources);
  EXPECT_EQ(cache.for_report(false).checked_at, "1");
  now += std::chrono::seconds(3);
  EXPECT_EQ(cache.for_report(true).checked_at, "1") << "a fresh ask within 5 seconds takes the last reading";
  now += std::chrono::seconds(56);
  EXPECT_EQ(cache.for_report(false).network.summary, "network at reading 1") << "59 seconds: not yet";
  EXPECT_EQ(network, 0);
  now += std::chrono::seconds(1);
  const auto reused = cache.for_report(false);
  EXPECT_EQ(reused.checked_at, "1");
  EXPECT_EQ(reused.network.summary, "network 1") << "a minute-old network part is read again";
  EXPECT_EQ(reused.battery.summary, "battery at reading 1") << "the other areas stay as read";
  EXPECT_EQ(cache.for_report(false).network.summary, "network 1") << "kept, and not read again at once";
  EXPECT_EQ(network, 1);

  network_answers = false;
  now += std::chrono::seconds(60);
  EXPECT_EQ(cache.for_report(false).network.summary, "network 1") << "a read that gives nothing keeps the old part";
  network_answers = true;
  EXPECT_EQ(cache.for_report(false).network.summary, "network 2") << "and the next report tries again";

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
