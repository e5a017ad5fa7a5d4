#include "engine/quick_fixes_shell.h"

#include <future>

#include <gtest/gtest.h>

#include "platform/net/dns.h"
#include "platform/process/thread.h"

namespace app_lib::commands::quick_fixes {
namespace {

TEST(TimedLookup, StatusThatArrivesInTimeIsGiven) {
  std::promise<std::string> thread_name;
  auto answer = run_timed_lookup(
      [&](const std::string& name) {
        thread_name.set_value(platform::thread::current_name());
        return name == "example.test" ? std::int32_t{9701} : std::int32_t{0};
      },
      "example.test", std::chrono::seconds(30));
  EXPECT_EQ(answer, 9701);
  EXPECT_EQ(thread_name.get_future().get(), "quick-fix");
}

TEST(TimedLookup, LookupThatNeverEndsGivesNothingAfterTheLimit) {
  // The look-up waits for a release that comes only after the wait gave up; the
  // thread then ends on its own and its late status is dropped.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto answer = run_timed_lookup(
      [released](const std::string&) {
        released.wait();
        return std::int32_t{0};
      },
      "example.test", std::chrono::milliseconds(20));
  EXPECT_FALSE(answer.has_value());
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
