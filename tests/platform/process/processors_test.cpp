#include "platform/process/processors.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

namespace app_lib::platform::processors {
namespace {

// The processors of the calling thread's own mask.
std::vector<int> allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  return out;
}

TEST(Processors, TheCountIsThatOfTheAffinityNotOfTheMachine) {
  const std::vector<int> all = allowed();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(usable(), all.size());
  // A thread limited to fewer processors (and what it starts) counts those.
  for (std::size_t share : {std::size_t{1}, std::size_t{2}}) {
    if (share > all.size()) continue;
    std::size_t seen = 0, seen_by_child = 0;
    std::thread limited([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < share; ++i) CPU_SET(all[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      seen = usable();
      std::thread([&] { seen_by_child = usable(); }).join();
    });
    limited.join();
    EXPECT_EQ(seen, share);
    EXPECT_EQ(seen_by_child, share);
  }
}

}  // namespace
}  // namespace app_lib::platform::processors
