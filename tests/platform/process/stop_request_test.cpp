#include "platform/process/stop_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace app_lib::platform::stop_request {
namespace {

bool default_action(int number) {
  struct sigaction now {};
  return ::sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

TEST(StopRequest, TheFirstSignalReachesTheWatchOnItsOwnThread) {
  for (int number : {SIGTERM, SIGINT}) {
    std::promise<std::pair<int, std::thread::id>> told;
    auto heard = told.get_future();
    auto watch = Watch::start([&](int signal) { told.set_value({signal, std::this_thread::get_id()}); });
    ASSERT_TRUE(watch) << watch.error();
    EXPECT_FALSE(Watch::start([](int) {}).has_value());  // one at a time
    ASSERT_EQ(::raise(number), 0);
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [signal, thread] = heard.get();
    EXPECT_EQ(signal, number);
    EXPECT_NE(thread, std::this_thread::get_id());
    watch->reset();
    EXPECT_TRUE(default_action(SIGTERM));
    EXPECT_TRUE(default_action(SIGINT));
  }
}

// A person whose orderly end hangs asks again, and the process ends at once.
TEST(StopRequest, ASecondSignalEndsAHangingEndAtOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto watch = Watch::start([](int) { std::this_thread::sleep_for(std::chrono::seconds(30)); });
    if (!watch) _exit(1);
    ::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

}  // namespace
}  // namespace app_lib::platform::stop_request
