// The one-message channel between a worker and the caller that waits for it.
#include "base/one_message.h"

#include <gtest/gtest.h>

#include <thread>

namespace app_lib {
namespace {

using namespace std::chrono_literals;

TEST(OneMessageChannel, DeliversOnceAndSaysWhenNothingWillCome) {
  {
    auto [sender, receiver] = OneMessage<int>::make();
    EXPECT_EQ(sender.send(1), std::nullopt);
    EXPECT_EQ(sender.send(2), std::optional<int>(2)) << "a second message is handed back";
    EXPECT_EQ(receiver.wait_for(0s), std::optional<int>(1));
  }
  {
    auto [sender, receiver] = OneMessage<int>::make();
    std::thread quits([s = std::move(sender)]() mutable { auto dropped = std::move(s); });
    // The sender went away without sending: the wait ends without its limit.
    EXPECT_EQ(receiver.wait_for(300s), std::nullopt);
    quits.join();
  }
}

}  // namespace
}  // namespace app_lib
