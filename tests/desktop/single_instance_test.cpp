/*
 * Checks that one start holds the lock and serves, while a later start with the same folder and
 * name passes on its arguments and working folder and gets no primary, until the first one stops.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <future>

#include "desktop/temp_folders.h"

namespace app_lib::platform::single_instance {
namespace {

class SingleInstance : public testing::TempFolders {};

TEST_F(SingleInstance, ASecondStartHandsItsLaunchToTheFirst) {
  auto first = acquire(dir_ / "run", "desktop", Launch{{"corvantis"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  std::promise<Launch> received;
  // The promise takes one value, so this handler fits a single handed-over launch.
  first->primary->serve([&](Launch l) { received.set_value(std::move(l)); });

  auto second = acquire(dir_ / "run", "desktop", Launch{{"corvantis", "corvantis:open/scan"}, "/home/p"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto got = received.get_future();
  // The wait has an end, so a lost launch fails the test instead of hanging it.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto launch = got.get();
  EXPECT_EQ(launch.args, (std::vector<std::string>{"corvantis", "corvantis:open/scan"}));
  EXPECT_EQ(launch.working_folder, "/home/p");

  // Once the first gives the lock up, the next start is the first again.
  first->primary->stop();
  auto third = acquire(dir_ / "run", "desktop", Launch{{"corvantis"}, "/"});
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->primary);
}

}  // namespace
}  // namespace app_lib::platform::single_instance
