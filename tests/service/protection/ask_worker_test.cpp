/*
 * Checks how an update is offered to the service and how its answer comes back. The tests work on
 * three levels: the worker with a scripted pipe, the whole ask_service call against a small server
 * on a thread, and the one-message channel on its own. The server tests move the runtime folders
 * into a temp folder, mark the service as running and then open the pipe, since ask_service needs
 * both the mark and the pipe. Threads are joined before what they wrote is compared.
 */
#include "service/protection/ask_worker.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_pipe.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "support/temp_folder.h"

namespace app_lib::update_ask {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A pipe end that answers with the given bytes and notes when it is closed.
class ScriptedPipe : public update_pipe::Connection {
 public:
  // The flag is not owned: it must outlive the pipe, whose destructor writes to it.
  ScriptedPipe(Bytes reply, std::atomic<bool>* closed) : reply_(std::move(reply)), closed_(closed) {}
  ~ScriptedPipe() override { *closed_ = true; }
  // Whatever is sent is accepted and dropped, so the scripted reply alone decides the outcome.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    // A read gives the whole buffer or nothing. With too few bytes left it fails and at_ does not
    // move, so an empty reply fails at the first byte asked for.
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

// The 2 is the installer's size in bytes, matching Bytes{1, 2} in the first test.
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
    worker.join();
    // Checked only after the join: the outcome can arrive while the worker still holds the pipe,
    // but once the thread has ended its arguments are destroyed.
    EXPECT_TRUE(closed);
    // There are two levels of failure: an empty outcome means nothing arrived in time, while an
    // outcome holding an error is the worker's own report.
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
    // Nobody has sent yet, so the wait runs out. The receiving end is then destroyed with this
    // block, before the worker starts.
    EXPECT_FALSE(gone.wait_for(1ms));
  }
  // Called directly on the test's thread, so its return also shows that the worker does not hang
  // when nobody is left to take the outcome.
  ask_service_worker(std::move(sender), kRequest, Bytes{},
                     std::make_unique<ScriptedPipe>(
                         update_pipe::write_frame(update_pipe::Reply{true, false, std::nullopt}), &closed));
  EXPECT_TRUE(closed);
}

// A runtime folder of its own, so the service record and the pipe are the
// test's.
class AskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are a setting of the whole process, so the old ones are kept here and TearDown
    // puts them back for later tests.
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.runtime = temp_.path() / "run";
    mine.service_runtime = mine.runtime;
    platform::set_folders(mine);
  }
  void TearDown() override { platform::set_folders(saved_); }

  // Serves one connection: reads the request and the installer, then answers
  // `reply` (or nothing, closing when `release` is set).
  std::thread serve_once(std::unique_ptr<platform::local_pipe::Server> server,
                         std::optional<update_pipe::Reply> reply,
                         std::shared_ptr<OneMessage<int>::Receiver> release = nullptr) {
    // The thread writes received_ and installer_ without a lock, so a test must join it before
    // reading them. An ASSERT that fails in here leaves only this lambda.
    return std::thread([server = std::move(server), reply, release, this] {
      auto stream = server->accept();
      ASSERT_TRUE(stream);
      Bytes head(4);
      ASSERT_TRUE((*stream)->read_exact(head));
      // The length is four bytes, lowest first: 2c 01 00 00 gives 300. The top byte is made
      // unsigned before the shift, since from 128 upwards it would reach the sign bit of an int.
      const std::uint32_t n =
          head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
      std::string text(n, '\0');
      ASSERT_TRUE((*stream)->read_exact(std::span(reinterpret_cast<std::uint8_t*>(text.data()), n)));
      auto request = codec::from_text<update_pipe::Request>(text);
      ASSERT_TRUE(request);
      received_ = *request;
      // The installer follows the request as raw bytes with no length of its own, so the size in
      // the request says how many to read.
      Bytes installer(request->size);
      ASSERT_TRUE((*stream)->read_exact(installer));
      installer_ = installer;
      // Without a reply the stream stays open until release gets a message, loses its sender or 60
      // seconds pass. With neither reply nor release the lambda ends and closes it at once.
      if (reply) {
        ASSERT_TRUE((*stream)->write_all(update_pipe::write_frame(*reply)));
      } else if (release) {
        (void)release->wait_for(60s);
      }
    });
  }

  test_support::TempFolder temp_;
  platform::Folders saved_;
  update_pipe::Request received_;
  Bytes installer_;
};

TEST_F(AskServiceTest, TheServicesReplyBecomesTheAnswer) {
  // Without this mark ask_service gives up before the pipe, as the next test shows.
  auto running = platform::service_manager::mark_running("CorvantisUpdate");
  ASSERT_TRUE(running) << running.error().display();
  struct Case {
    update_pipe::Reply reply;
    AskAnswer answer;
  };
  // Built one by one: g++ 12 at -O3 reports the optional reasons of a braced
  // list of these as maybe uninitialised when the list is destroyed.
  std::vector<Case> cases;
  // Each call pairs a reply with the answer it must become. Busy is told apart by its own flag,
  // and a refusal without a reason keeps the reason empty.
  const auto add = [&cases](bool accepted, bool busy, std::optional<std::string> reason, AskAnswer answer) {
    Case c;
    c.reply.accepted = accepted;
    c.reply.busy = busy;
    c.reply.reason = std::move(reason);
    c.answer = std::move(answer);
    cases.push_back(std::move(c));
  };
  add(true, false, std::nullopt, Accepted{});
  add(false, true, std::nullopt, Busy{});
  add(false, false, "older than the installed version", Refused{"older than the installed version"});
  add(false, false, std::nullopt, Refused{std::nullopt});
  const Bytes installer{7, 8, 9};
  for (const Case& c : cases) {
    // serve_once takes a single connection, so each case needs a fresh server on the pipe.
    auto server = platform::local_pipe::serve("\\\\.\\pipe\\CorvantisUpdate");
    ASSERT_TRUE(server) << server.error().display();
    std::thread served = serve_once(std::move(*server), c.reply);
    const AskAnswer answer = ask_service("Corvantis", "0.6.0", "sig", installer, true);
    served.join();
    EXPECT_EQ(answer, c.answer);
    // The size was not passed in: 3 is the length of the installer {7, 8, 9}.
    EXPECT_EQ(received_, (update_pipe::Request{"0.6.0", "sig", 3, true}));
    EXPECT_EQ(installer_, installer);
  }
}

TEST_F(AskServiceTest, NothingIsSentWithoutTheRunningServiceAndItsPipe) {
  EXPECT_EQ(ask_service("Corvantis", "1", "s", Bytes{}, false),
            AskAnswer(NotAsked{"the CorvantisUpdate service is not running"}));
  auto running = platform::service_manager::mark_running("CorvantisUpdate");
  ASSERT_TRUE(running) << running.error().display();
  const AskAnswer unserved = ask_service("Corvantis", "1", "s", Bytes{}, false);
  // The service is now marked as running but nobody serves the pipe. Only the kind of answer is
  // checked, since the text depends on how the open fails.
  ASSERT_TRUE(std::holds_alternative<NotAsked>(unserved));
}

TEST_F(AskServiceTest, AServiceThatDoesNotAnswerInTimeGivesNoAnswer) {
  auto running = platform::service_manager::mark_running("CorvantisUpdate");
  ASSERT_TRUE(running) << running.error().display();
  auto server = platform::local_pipe::serve("\\\\.\\pipe\\CorvantisUpdate");
  ASSERT_TRUE(server);
  // The server holds the connection open until the test sends on this channel. If it closed early,
  // the client would see an ended pipe instead of running into its limit of one second.
  auto [hold, release] = OneMessage<int>::make();
  auto released = std::make_shared<OneMessage<int>::Receiver>(std::move(release));
  std::thread served = serve_once(std::move(*server), std::nullopt, released);
  const AskAnswer answer = ask_service("Corvantis", "1", "s", Bytes{1}, false, 1s);
  EXPECT_EQ(answer, AskAnswer(NoAnswer{"no answer within 1 seconds"}));
  (void)hold.send(1);
  // The message sent just before lets the server's thread finish now; without it this join could
  // last up to 60 seconds.
  served.join();
}

TEST(OneMessageChannel, DeliversOnceAndSaysWhenNothingWillCome) {
  {
    auto [sender, receiver] = OneMessage<int>::make();
    // An empty result means the message was taken; otherwise the message comes back to the caller.
    EXPECT_EQ(sender.send(1), std::nullopt);
    EXPECT_EQ(sender.send(2), std::optional<int>(2)) << "a second message is handed back";
    // The first message survives the second send, and a wait of zero still collects what has
    // already arrived.
    EXPECT_EQ(receiver.wait_for(0s), std::optional<int>(1));
  }
  {
    auto [sender, receiver] = OneMessage<int>::make();
    // The sender is moved into the thread and destroyed there. If its end did not wake the
    // receiver, the wait below would last five minutes.
    std::thread quits([s = std::move(sender)]() mutable { auto dropped = std::move(s); });
    // The sender went away without sending: the wait ends without its limit.
    EXPECT_EQ(receiver.wait_for(300s), std::nullopt);
    quits.join();
  }
}

}  // namespace
}  // namespace app_lib::update_ask
