#include "engine/usage/counter_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/one_message.h"
#include "platform/process/thread.h"

namespace {

using namespace std::chrono_literals;

TEST(UsageCounterStartTest, BothLoopsRunOnTheirNamedThreads) {
  auto [counting_sender, counting_receiver] = app_lib::OneMessage<std::string>::make();
  auto [internet_sender, internet_receiver] = app_lib::OneMessage<std::string>::make();
  auto counting = std::make_shared<decltype(counting_sender)>(std::move(counting_sender));
  auto internet = std::make_shared<decltype(internet_sender)>(std::move(internet_sender));
  app_lib::usage_counter::start({
      .counting = [counting] { (void)counting->send(app_lib::platform::thread::current_name()); },
      .internet = [internet] { (void)internet->send(app_lib::platform::thread::current_name()); },
  });
  EXPECT_EQ(counting_receiver.wait_for(60s), "usage");
  EXPECT_EQ(internet_receiver.wait_for(60s), "usage-internet");
  // A missing body is skipped.
  app_lib::usage_counter::start({});
}

}  // namespace
