// The background findings reader, on a fake clock: eviction of scopes not
// asked for 600 seconds, the stale mark when findings change during a read,
// a failed read keeping the last summary, slow reads reported, and the
// reader's end waking every waiting status.
#include <gtest/gtest.h>

#include <thread>

#include "net/error_report/store.h"
#include "service/protection/findings_reader.h"

namespace app_lib::protection_service::host {
namespace {

using namespace std::chrono_literals;

// Runs single passes on the test's own thread with a scripted clock and read, so ages and
// durations are exact and nothing sleeps.
class FindingsReaderPass : public ::testing::Test {
 protected:
  void SetUp() override {
    parts_.cache = &cache_;
    parts_.wake = &wake_;
    parts_.stopping = &stopping_;
    parts_.now = [this] { return now_; };
    // The total is the length of the scope's sid, so a summary shows which scope was read: "abc"
    // gives 3. The clock moves inside the read, which is how a test makes one slow, and
    // during_read_ runs before the result is returned, so a change made there falls within the
    // read.
    parts_.read = [this](const FindingsKey& key, const PathScope&) -> std::expected<db::FindingSummary, std::string> {
      ++reads_;
      now_ += read_takes_;
      if (during_read_) during_read_();
      if (fail_) return std::unexpected(std::string("database is locked"));
      return db::FindingSummary{.total = static_cast<std::uint32_t>(key.sid.size())};
    };
  }
  // Stands in for a status asking about a scope: the entry gets the current fake time and starts
  // stale with an empty summary. Asking again would overwrite the entry, summary included.
  void ask(std::string scope) {
    std::lock_guard lock(cache_.mutex);
    cache_.entries[{std::move(scope), false}] = FindingsEntry{now_, {}, true, {}};
  }
  // Gives null once a pass has dropped the scope. The pointer leads into the map, so look the
  // entry up again after a pass instead of keeping it. No lock is taken because the passes run on
  // this same thread.
  const FindingsEntry* entry(const std::string& scope) {
    auto found = cache_.entries.find({scope, false});
    return found == cache_.entries.end() ? nullptr : &found->second;
  }

  FindingsCache cache_;
  ChangeSignal wake_;
  std::atomic<bool> stopping_{false};
  ReaderParts parts_;
  SteadyClock::time_point now_{std::chrono::hours(1)};
  SteadyClock::duration read_takes_{0};
  std::function<void()> during_read_;
  bool fail_ = false;
  int reads_ = 0;
};

TEST_F(FindingsReaderPass, RefreshesEveryScopeUntilItWasNotAskedForTenMinutes) {
  ask("abc");
  ASSERT_TRUE(reader_pass(parts_));
  ASSERT_NE(entry("abc"), nullptr);
  EXPECT_EQ(entry("abc")->summary.total, 3u);
  EXPECT_FALSE(entry("abc")->stale);
  // Age counts from the ask, and a refresh does not renew it. At 599 s the scope is read a second
  // time although it is not stale; at 600 s it is dropped without a read, so reads_ stays at 2.
  now_ += 599s;
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_EQ(reads_, 2);
  now_ += 1s;
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_EQ(entry("abc"), nullptr);
  EXPECT_EQ(reads_, 2);
}

TEST_F(FindingsReaderPass, AChangeDuringTheReadLeavesTheEntryStale) {
  ask("abc");
  // The summary being read may predate this change. The pass may store it, but must not clear the
  // stale mark, or the change would go unnoticed; the next undisturbed pass clears it.
  during_read_ = [this] { cache_.mark_changed(wake_); };
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_EQ(entry("abc")->summary.total, 3u);
  EXPECT_TRUE(entry("abc")->stale);
  during_read_ = nullptr;
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_FALSE(entry("abc")->stale);
}

TEST_F(FindingsReaderPass, AFailedReadKeepsTheLastSummary) {
  ask("abcd");
  ASSERT_TRUE(reader_pass(parts_));
  fail_ = true;
  cache_.mark_changed(wake_);
  // A failed read does not fail the pass: it still returns true, the total of 4 from the first
  // read stays, and the entry remains stale.
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_EQ(entry("abcd")->summary.total, 4u);
  EXPECT_TRUE(entry("abcd")->stale);
}

TEST_F(FindingsReaderPass, AReadOfTwoSecondsOrMoreIsReported) {
  // The problem store outlives a single test, so it is emptied before and after; otherwise the
  // counts here would depend on what ran earlier.
  error_report::reset_store();
  ask("a");
  // 1.9 s falls just short of the limit and leaves the store empty. The 3 s read then adds one
  // problem, whose "seconds" value is 3 by the fake clock.
  read_takes_ = 1900ms;
  ASSERT_TRUE(reader_pass(parts_));
  EXPECT_TRUE(error_report::stored_problems().problems.empty());
  read_takes_ = 3s;
  ASSERT_TRUE(reader_pass(parts_));
  const auto problems = error_report::stored_problems().problems;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems.front().kind, "service_slow_part");
  EXPECT_NE(problems.front().message.find(std::string(kBackgroundPart)), std::string::npos);
  EXPECT_EQ(problems.front().context.at("seconds"), json::Value(3)) << problems.front().message;
  error_report::reset_store();
}

TEST(FindingsReaderLoop, ReadsAtOnceWhenWokenAndWakesWaitersWhenItEnds) {
  FindingsCache cache;
  ChangeSignal wake;
  std::atomic<bool> stopping{false};
  std::atomic<int> reads{0};
  cache.entries[{"s", true}] = FindingsEntry{SteadyClock::now(), {}, true, {}};
  ReaderParts parts{&cache,
                    &wake,
                    &stopping,
                    [&](const FindingsKey&, const PathScope&) -> std::expected<db::FindingSummary, std::string> {
                      ++reads;
                      return db::FindingSummary{.total = 7};
                    },
                    {},
                    std::chrono::hours(1)};
  // Set before the thread starts; the wait further down looks for the reader to turn it false when
  // it ends.
  cache.reader_running = true;
  std::thread reader([&] { run_reader(parts); });
  // The cycle is an hour: only the wake makes it read.
  cache.mark_changed(wake);
  {
    // The condition is tested under the cache's mutex before any waiting, so a refresh that
    // finished earlier is not missed. The 10 s bound turns a lost wake into a failure instead of a
    // hang.
    std::unique_lock lock(cache.mutex);
    ASSERT_TRUE(cache.answered.wait_for(lock, 10s, [&] { return !cache.entries.at({"s", true}).stale; }));
    EXPECT_EQ(cache.entries.at({"s", true}).summary.total, 7u);
  }
  // The flag must be set before the wake: a reader woken first could still see false and go back
  // to waiting for up to an hour.
  stopping = true;
  wake.raise();
  {
    std::unique_lock lock(cache.mutex);
    EXPECT_TRUE(cache.answered.wait_for(lock, 10s, [&] { return !cache.reader_running.load(); }));
  }
  reader.join();
  // Only a lower bound holds, as the number of passes depends on how the threads interleave.
  EXPECT_GE(reads.load(), 1);
}

}  // namespace
}  // namespace app_lib::protection_service::host
