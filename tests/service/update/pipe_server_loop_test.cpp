#include "service/update/pipe_server_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace app_lib::update_service {
namespace pipe_server_loop_tests {

using namespace std::chrono_literals;
namespace local_pipe = platform::local_pipe;

// A connection of one account that either sends its whole request or not,
// and that may have been answered (then it only waits for the caller to hang up).
class AccountStream final : public local_pipe::ServedStream {
 public:
  AccountStream(std::uint32_t uid, bool sends_line, bool answered)
      : uid(uid), sends_line(sends_line), answered(answered) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t>) override {
    return std::unexpected(IoError::other("not used"));
  }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t>) override { return 0; }
  void finish_writing() override {}
  void set_time_limit(std::chrono::milliseconds) override {}
  std::expected<local_pipe::ClientProcess, std::string> client() override {
    return local_pipe::ClientProcess{1, uid, 3, "corvantis", true};
  }
  std::optional<std::uint32_t> peer_uid() override { return uid; }

  std::uint32_t uid;
  bool sends_line;
  bool answered;
};

// Hands out the connections the test queues, then waits until stopped.
class QueueListener final : public local_pipe::Server {
 public:
  void push(std::uint32_t uid, bool sends_line, bool answered = false) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_unique<AccountStream>(uid, sends_line, answered));
    changed_.notify_all();
  }
  std::expected<std::unique_ptr<local_pipe::ServedStream>, IoError> accept() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    if (stopped_) return std::unexpected(IoError::other("stopped"));
    auto next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<local_pipe::ServedStream>> queue_;
  bool stopped_ = false;
};

// What the loop did with the connections: those served wait until let go.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> served;
  std::vector<std::uint32_t> refused;
  bool let_go = false;
  std::vector<std::uint32_t> let_go_of;

  void wait_for(std::size_t total) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return served.size() + refused.size() >= total; });
  }
  std::size_t count(const std::vector<std::uint32_t>& of, std::uint32_t uid) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(of.begin(), of.end(), uid));
  }
};

class Loop : public ::testing::Test {
 protected:
  void start(PlaceLimits limits) {
    auto listener = std::make_unique<QueueListener>();
    listener_ = listener.get();
    loop_ = std::make_unique<ConnectionLoop>(
        std::move(listener), limits, "test-loop",
        [seen = seen_](std::unique_ptr<local_pipe::ServedStream> stream, Place& place) {
          auto& mine = static_cast<AccountStream&>(*stream);
          if (mine.sends_line) place.line_received();
          if (mine.answered) place.answered();
          std::unique_lock lock(seen->mutex);
          seen->served.push_back(mine.uid);
          seen->changed.notify_all();
          seen->changed.wait(lock, [&] {
            return seen->let_go || std::count(seen->let_go_of.begin(), seen->let_go_of.end(), mine.uid) > 0;
          });
        },
        [seen = seen_](std::unique_ptr<local_pipe::ServedStream>, std::optional<std::uint32_t> uid) {
          std::lock_guard lock(seen->mutex);
          seen->refused.push_back(uid.value_or(0));
          seen->changed.notify_all();
        },
        nullptr);
  }
  void TearDown() override {
    {
      std::lock_guard lock(seen_->mutex);
      seen_->let_go = true;
      seen_->changed.notify_all();
    }
    loop_.reset();
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  QueueListener* listener_ = nullptr;
  std::unique_ptr<ConnectionLoop> loop_;
};

constexpr std::uint32_t kA = 54321;
constexpr std::uint32_t kB = 54322;

TEST_F(Loop, AnAccountPastItsShareIsRefusedAtOnceAndOthersAreStillServed) {
  // B holds 16 places at most; of them, 4 may still be reading their
  // request, and the others wait for one of those without a thread.
  struct Case {
    const char* what;
    bool sends_line;
    std::size_t served;  // of B's 20
  };
  for (const Case c : {Case{"answering", true, 16}, Case{"still reading", false, 4}}) {
    seen_ = std::make_shared<Seen>();
    start({});
    for (int k = 0; k < 20; ++k) listener_->push(kB, c.sends_line);
    seen_->wait_for(c.served + 4);
    listener_->push(kA, c.sends_line);
    seen_->wait_for(c.served + 5);
    EXPECT_EQ(seen_->count(seen_->served, kB), c.served) << c.what;
    EXPECT_EQ(seen_->count(seen_->refused, kB), 4u) << c.what;
    EXPECT_EQ(seen_->count(seen_->served, kA), 1u) << c.what;
    TearDown();
  }
}

TEST_F(Loop, AnAccountsWaitingCallerIsServedWhenOneOfItsReadersEnds) {
  start({});
  for (int k = 0; k < 5; ++k) listener_->push(kB, false);
  seen_->wait_for(4);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen_->count(seen_->served, kB), 4u);
  EXPECT_TRUE(seen_->refused.empty());
  {
    std::lock_guard lock(seen_->mutex);
    seen_->let_go_of.push_back(kB);
    seen_->changed.notify_all();
  }
  seen_->wait_for(5);
  EXPECT_EQ(seen_->count(seen_->served, kB), 5u);
}

TEST(PlaceLimits, SomePlacesAreKeptForCallersThatHaveSentTheirRequest) {
  struct Case {
    std::size_t most, kept, reading;
  };
  for (const Case c : {Case{255, 64, 191}, Case{12, 4, 8}, Case{8, 4, 6}, Case{2, 64, 2}, Case{1, 64, 1}}) {
    PlaceLimits limits;
    limits.most = c.most;
    limits.kept_for_answering = c.kept;
    EXPECT_EQ(limits.most_reading(), c.reading) << c.most << " " << c.kept;
  }
}

TEST_F(Loop, WhileReadersHoldAllTheyMayTheNextCallerWaitsForOne) {
  PlaceLimits limits;
  limits.most = 12;
  limits.kept_for_answering = 4;
  start(limits);
  for (std::uint32_t uid = 1; uid <= 9; ++uid) listener_->push(uid, uid == 9);
  seen_->wait_for(8);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen_->count(seen_->served, 9), 0u) << "served while eight readers held the pipe";
  EXPECT_TRUE(seen_->refused.empty());
  {
    std::lock_guard lock(seen_->mutex);
    seen_->let_go_of.push_back(1);
    seen_->changed.notify_all();
  }
  seen_->wait_for(9);
  EXPECT_EQ(seen_->count(seen_->served, 9), 1u);
}

TEST_F(Loop, AnAccountsPlacesComeBackWhenItsConnectionsEnd) {
  PlaceLimits limits;
  limits.per_account = 2;
  start(limits);
  for (int k = 0; k < 3; ++k) listener_->push(kB, true);
  seen_->wait_for(3);
  ASSERT_EQ(seen_->count(seen_->refused, kB), 1u);
  {
    std::lock_guard lock(seen_->mutex);
    seen_->let_go = true;
    seen_->changed.notify_all();
  }
  // Once the two served have ended, B is served again.
  std::size_t pushed = 3;
  while (seen_->count(seen_->served, kB) < 3 && pushed < 1000) {
    listener_->push(kB, true);
    seen_->wait_for(++pushed);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(seen_->count(seen_->served, kB), 3u);
}

TEST_F(Loop, AnsweredConnectionsStillDrainingHoldPlacesOfThePipeButNotOfTheirAccount) {
  // B's callers ask again at once after each answer, while their earlier
  // connections still wait for them to hang up: past B's share of 16, none
  // is refused, and the pipe's bound still holds them all.
  PlaceLimits limits;
  limits.most = 40;
  start(limits);
  for (std::size_t k = 1; k <= 40; ++k) {
    listener_->push(kB, true, true);
    seen_->wait_for(k);
  }
  for (int k = 0; k < 8; ++k) listener_->push(kB, true, true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen_->count(seen_->served, kB), 40u) << "past the pipe's bound";
  EXPECT_TRUE(seen_->refused.empty());
  {
    std::lock_guard lock(seen_->mutex);
    seen_->let_go_of.push_back(kB);
    seen_->changed.notify_all();
  }
  seen_->wait_for(48);
  EXPECT_EQ(seen_->count(seen_->served, kB), 48u);
  EXPECT_TRUE(seen_->refused.empty());
}

TEST(LoopBound, TheThreadsWaitingToAcceptNeverTakeMoreCallersThanThePipesBound) {
  // Small bounds, where each thread waiting in accept keeps a place of its own.
  for (const std::size_t most : {1u, 2u, 3u}) {
    auto seen = std::make_shared<Seen>();
    auto listener = std::make_unique<QueueListener>();
    QueueListener* queue = listener.get();
    PlaceLimits limits;
    limits.most = most;
    auto served = [&] {
      std::lock_guard lock(seen->mutex);
      return seen->served.size();
    };
    {
      ConnectionLoop loop(
          std::move(listener), limits, "test-bound",
          [seen](std::unique_ptr<local_pipe::ServedStream> stream, Place& place) {
            place.line_received();
            const auto uid = static_cast<AccountStream&>(*stream).uid;
            std::unique_lock lock(seen->mutex);
            seen->served.push_back(uid);
            seen->changed.notify_all();
            seen->changed.wait(lock, [&] {
              return seen->let_go || std::count(seen->let_go_of.begin(), seen->let_go_of.end(), uid) > 0;
            });
          },
          nullptr, nullptr);
      // Callers served and gone one after another leave threads waiting
      // in accept again, two of them.
      seen->let_go_of = {101, 102, 103, 104};
      for (std::uint32_t uid = 101; uid <= 104; ++uid) {
        queue->push(uid, true);
        seen->wait_for(uid - 100);
      }
      std::this_thread::sleep_for(50ms);
      // Then callers that stay (one of an account each, so that no
      // account's share counts): no more than the bound are served.
      for (std::uint32_t uid = 1; uid <= most + 2; ++uid) queue->push(uid, true);
      seen->wait_for(4 + most);
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(served(), 4 + most) << "bound " << most;
      {
        std::lock_guard lock(seen->mutex);
        seen->let_go = true;
        seen->changed.notify_all();
      }
      seen->wait_for(4 + most + 2);
      EXPECT_EQ(served(), 4 + most + 2) << "bound " << most;
    }
  }
}

TEST_F(Loop, StoppingWaitsForNoConnectionBeingServed) {
  start({});
  // The first caller is served by the pool; the next ones each by the
  // thread that accepted it, once another has taken over accepting.
  for (std::size_t k = 1; k <= 3; ++k) {
    listener_->push(kA, true);
    seen_->wait_for(k);
  }
  auto stopped = std::async(std::launch::async, [&] { loop_.reset(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stopping waited for a connection";
  {
    std::lock_guard lock(seen_->mutex);
    seen_->let_go = true;
    seen_->changed.notify_all();
  }
  stopped.wait();
}

// A client that has sent 5,000 bytes after its request and then hangs up.
class TalkativeClient final : public local_pipe::Stream {
 public:
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    return {};
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t>) override { return {}; }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) override {
    pieces.push_back(buffer.size());
    const std::size_t n = std::min(buffer.size(), left);
    left -= n;
    return n;
  }
  void finish_writing() override {}
  void set_time_limit(std::chrono::milliseconds) override {}
  std::size_t written = 0;
  std::size_t left = 5000;
  std::vector<std::size_t> pieces;
};

TEST(Drain, WhatAClientStillSendsIsReadInPiecesAndThrownAway) {
  for (const std::size_t piece : {kProtectionDrainPiece, kUpdateDrainPiece}) {
    TalkativeClient client;
    end_connection(client, std::vector<std::uint8_t>(10, 'a'), true, EndLimits{1s, 1s, 10s, piece}, nullptr);
    EXPECT_EQ(client.written, 10u);
    EXPECT_EQ(client.left, 0u);
    ASSERT_FALSE(client.pieces.empty());
    for (const std::size_t asked : client.pieces) EXPECT_EQ(asked, piece);
    EXPECT_EQ(client.pieces.size(), piece == kProtectionDrainPiece ? 6u : 2u) << "until the end of the stream";
  }
}

}  // namespace pipe_server_loop_tests
}  // namespace app_lib::update_service
