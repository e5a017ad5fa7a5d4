#include "platform/process/single_instance.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "app/desktop/temp_folders.h"

namespace app_lib::platform::single_instance {
namespace {

class SingleInstance : public app_lib::testing::TempFolders {};

TEST_F(SingleInstance, ASecondStartHandsItsLaunchToTheFirst) {
  auto first = acquire(dir_ / "run", "desktop", Launch{{"corvantis"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary);
  std::promise<Launch> received;
  first->primary->serve([&](Launch l) { received.set_value(std::move(l)); });

  auto second = acquire(dir_ / "run", "desktop", Launch{{"corvantis", "corvantis:open/scan"}, "/home/p"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto got = received.get_future();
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

TEST_F(SingleInstance, IdleAndSlowLocalClientsDoNotKeepASecondStartFromBeingHeard) {
  auto first = acquire(dir_ / "run", "desktop", Launch{{"corvantis"}, "/"});
  ASSERT_TRUE(first) << first.error();
  std::promise<Launch> received;
  first->primary->serve([&](Launch l) { received.set_value(std::move(l)); });

  // More idle connections than are heard at once (made without waiting, so
  // that a full backlog does not hold the test), and one that sends half a
  // launch and never ends it.
  asio::io_context io;
  const asio::local::stream_protocol::endpoint socket((dir_ / "run" / "desktop.sock").string());
  std::vector<std::unique_ptr<asio::local::stream_protocol::socket>> held;
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<asio::local::stream_protocol::socket>(io, asio::local::stream_protocol());
    s->non_blocking(true);
    asio::error_code ec;
    s->connect(socket, ec);
    if (!ec) held.push_back(std::move(s));
  }
  ASSERT_FALSE(held.empty());
  asio::error_code ignored;
  asio::write(*held.back(), asio::buffer(std::string_view(R"({"args":["corv)")), ignored);

  auto second = acquire(dir_ / "run", "desktop", Launch{{"corvantis", "--minimized"}, "/home/p"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got.get().args, (std::vector<std::string>{"corvantis", "--minimized"}));
  first->primary->stop();
}

}  // namespace
}  // namespace app_lib::platform::single_instance
