#include "engine/quick_fixes_shell.h"

#include <future>

#include <gtest/gtest.h>

#include "platform/net/dns.h"
#include "platform/process/thread.h"

namespace app_lib::commands::quick_fixes {
namespace {

TEST(QuickFixThread, WorkThatEndsInTimeRunsOnItsOwnThread) {
  std::string thread_name;
  EXPECT_TRUE(quick_fix::run_on_thread(std::chrono::seconds(30),
                                       [&] { thread_name = platform::thread::current_name(); }));
  EXPECT_EQ(thread_name, "quick-fix");
}

TEST(QuickFixThread, WorkThatNeverEndsIsGivenUpAfterTheLimit) {
  // The work waits for a release that comes only after the wait gave up; the
  // thread then ends on its own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  EXPECT_FALSE(quick_fix::run_on_thread(std::chrono::milliseconds(20), [released] { released.wait(); }));
  release.set_value();
}

// The system's look-ups hand back the resolver's status; an empty name is
// refused by the resolver without asking anyone.
TEST(TimedLookup, SystemResolverAnswersWithStatus) {
  const Lookups lookups = system_lookups();
  EXPECT_EQ(lookups.normal("localhost"), 0);
  EXPECT_EQ(lookups.normal(""), platform::dns::kInvalidName);
  EXPECT_EQ(lookups.cache_only(""), platform::dns::kInvalidName);
}

}  // namespace
}  // namespace app_lib::commands::quick_fixes
