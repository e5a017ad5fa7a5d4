// The slowness findings at and past their thresholds, and one diagnosis of
// this computer.
#include "engine/optimizer/slowness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process/session_processes.h"

namespace app_lib::optimizer {
namespace slowness_test {

// Feeds fixed figures to slowness_findings and compares the sentences it returns, then runs
// diagnose_slowness on the computer the test runs on. The first part can demand exact text because
// its input is fixed. The second can only check rules that hold on any machine: list sizes, order,
// ranges and which processes may be ended.
TEST(SlownessFindings, EachThresholdIsStrictAndRoundedToWholePercents) {
  const std::string healthy = "System looks healthy \u2014 no significant bottlenecks detected";
  EXPECT_EQ(slowness_findings(80.0, 85.0, 10, {}), std::vector<std::string>{healthy});
  const std::vector<VolumeFill> volumes = {
      {"C:\\", 1000, 50},   // 95% full
      {"E:\\", 0, 0},       // an empty card reader
      {"D:\\", 1000, 100},  // exactly 90%: nothing
  };
  // 80.6 is shown as 81 and 85.5 as 86, and 11 startup programs is one past the limit. C: has 50
  // of 1000 left, so it is 95% full. E: has a total of zero, for which no percentage exists, and
  // must be passed over.
  EXPECT_EQ(slowness_findings(80.6, 85.5, 11, volumes),
            (std::vector<std::string>{"High CPU usage: 81% \u2014 heavy processes are running",
                                      "High memory usage: 86% \u2014 consider closing unused apps",
                                      "11 startup programs \u2014 too many slow down boot time",
                                      "Disk C:\\ is 95% full \u2014 low disk space slows performance"}));
}

TEST(SlownessDiagnosis, OfThisComputerListsAtMostTenOfEachAndNeverOffersToEndItself) {
  const auto health = diagnose_slowness();
  // Never empty, since a computer without findings still gets the healthy sentence.
  EXPECT_FALSE(health.issues.empty());
  EXPECT_LE(health.top_cpu_processes.size(), 10u);
  EXPECT_LE(health.top_memory_processes.size(), 10u);
  EXPECT_GT(health.memory_total_bytes, 0u);
  EXPECT_TRUE(std::is_sorted(health.top_memory_processes.begin(), health.top_memory_processes.end(),
                             [](const auto& a, const auto& b) { return a.memory_bytes > b.memory_bytes; }));
  const auto own = platform::processes::current_pid();
  for (const auto* list : {&health.top_cpu_processes, &health.top_memory_processes}) {
    for (const auto& p : *list) {
      EXPECT_LE(p.cpu_percent, 100.0f);
      // The test's own process and those with pid 1 or below must not be offered for ending, in
      // whichever list they appear.
      if (p.pid == own || p.pid <= 1) {
        EXPECT_FALSE(p.can_end) << p.name;
      }
    }
  }
  EXPECT_GE(memory_figures().total_bytes, 1u);
}

}  // namespace slowness_test
}  // namespace app_lib::optimizer
