/*
 * Runs the service worker against a scripted pipe and checks what reaches the asker through a
 * one-message channel. The worker owns the sender and the pipe, while the test holds the receiver
 * and a flag that the pipe's destructor sets. The outcome is covered both with an asker waiting
 * and with one already gone, and the channel is then tested alone.
 */
#include "protection_service/ask_worker.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace app_lib::cli {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A pipe end that answers with the given bytes and notes when it is closed.
class ScriptedPipe : public update_pipe::Connection {
 public:
  // The flag is borrowed, so it must outlive the pipe.
  ScriptedPipe(Bytes reply, std::atomic<bool>* closed) : reply_(std::move(reply)), closed_(closed) {}
  ~ScriptedPipe() override { *closed_ = true; }
  std::expected<void, IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    // The position never passes the end, so the subtraction cannot wrap. A read that wants more
    // than remains fails whole and consumes nothing; an empty reply fails on the first non-empty
    // read.
    if (reply_.size() - at_ < buffer.size()) return std::unexpected(IoError::other("the pipe has ended"));
    std::copy_n(reply_.begin() + static_cast<std::ptrdiff_t>(at_), buffer.size(), buffer.begin());
    at_ += buffer.size();
    return {};
  }

 private:
  Bytes reply_;
  std::size_t at_ = 0;
  std::atomic<bool>* closed_;
};

const update_pipe::Request kRequest{"0.5.0", "sig", 2, true};

TEST(AskServiceWorker, TheWaitingAskerGetsTheOutcome) {
  struct Case {
    Bytes reply;
    std::string expected;  // "accepted" or the error text
  };
  const Case cases[] = {
      {update_pipe::write_frame(update_pipe::Reply{true, false, std::nullopt}), "accepted"},
      {{}, "no answer: the pipe has ended"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> closed = false;
    auto [sender, receiver] = AskChannel::make();
    std::thread worker(ask_service_worker, std::move(sender), kRequest, Bytes{1, 2},
                       std::make_unique<ScriptedPipe>(c.reply, &closed));
    auto outcome = receiver.wait_for(30s);
    // Joining first matters twice: the outcome may arrive before the pipe is destroyed, and a
    // failed ASSERT returning past an unjoined thread would end the program.
    worker.join();
    EXPECT_TRUE(closed);
    // The outer layer says whether a message came at all, the inner one whether it is a reply or
    // an error text.
    ASSERT_TRUE(outcome) << c.expected;
    if (c.expected == "accepted") {
      ASSERT_TRUE(*outcome) << outcome->error();
      EXPECT_TRUE((*outcome)->accepted);
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error(), c.expected);
    }
  }
}

TEST(AskServiceWorker, AnAskerThatGaveUpLosesTheOutcomeAndThePipeIsClosedAnyway) {
  std::atomic<bool> closed = false;
  auto [sender, receiver] = AskChannel::make();
  {
    // The asker waited its time and dropped its end.
    auto gone = std::move(receiver);
    EXPECT_FALSE(gone.wait_for(1ms));
  }
  // Called on the test's own thread, so the worker has finished before the flag is read.
  ask_service_worker(std::move(sender), kRequest, Bytes{},
                     std::make_unique<ScriptedPipe>(
                         update_pipe::write_frame(update_pipe::Reply{true, false, std::nullopt}), &closed));
  EXPECT_TRUE(closed);
}

TEST(OneMessageChannel, DeliversOnceAndSaysWhenNothingWillCome) {
  {
    auto [sender, receiver] = OneMessage<int>::make();
    EXPECT_EQ(sender.send(1), std::nullopt);
    // An empty result from send means the message was taken; a value is the refused message
    // itself, here 2, while 1 stays waiting.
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
}  // namespace app_lib::cli
