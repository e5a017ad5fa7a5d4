/*
 * Checks this computer's live readings only by relations that hold on any machine, such as busy
 * time never exceeding the total, and checks the processor-use arithmetic with fixed figures.
 */
#include "platform/devices/system_info.h"

#include <gtest/gtest.h>

namespace app_lib::platform::system_info {
namespace {

TEST(SystemInfo, ThisComputersReadings) {
  auto cpu = cpu_times();
  ASSERT_TRUE(cpu);
  EXPECT_GT(cpu->total, 0u);
  EXPECT_LE(cpu->busy, cpu->total);

  auto mem = memory();
  ASSERT_TRUE(mem);
  EXPECT_GT(mem->total_bytes, 0u);
  EXPECT_LE(mem->available_bytes, mem->total_bytes);
  const auto bound = bytes_bound_for_disk();
  ASSERT_TRUE(bound);
  EXPECT_LE(*bound, mem->total_bytes) << "what waits for the disk is held in memory";

  auto disk = disk_space(system_drive());
  ASSERT_TRUE(disk);
  EXPECT_GT(disk->total_bytes, 0u);
  EXPECT_LE(disk->free_bytes, disk->total_bytes);
  EXPECT_FALSE(disk_space("/no/such/folder/anywhere"));
}

TEST(SystemInfo, UseBetweenTwoReadings) {
  struct Case {
    CpuTimes before, after;
    double use;
  };
  // From {10, 100} to {35, 200}, 25 busy units out of 100 give 25 percent. Equal readings, which
  // would divide by zero, and counters that went backwards both give 0.
  for (const auto& c : {Case{{10, 100}, {35, 200}, 25.0}, Case{{10, 100}, {10, 100}, 0.0},
                        Case{{50, 200}, {10, 100}, 0.0}, Case{{0, 0}, {100, 100}, 100.0}}) {
    EXPECT_DOUBLE_EQ(cpu_use_between(c.before, c.after), c.use);
  }
}

}  // namespace
}  // namespace app_lib::platform::system_info
