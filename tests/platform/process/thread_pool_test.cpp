#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process/thread.h"

namespace {

using namespace std::chrono_literals;
namespace thread = app_lib::platform::thread;

// Work handed over one at a time, each waited for until the thread is idle
// again: the kept thread takes every piece, so the pool never makes a second.
TEST(ThreadPool, PiecesOneAfterAnotherAreRunOnTheThreadKeptFromTheFirst) {
  thread::Pool pool("pool-test", 8);
  std::set<std::thread::id> seen;
  for (int i = 0; i < 200; ++i) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    ASSERT_TRUE(pool.run([&] {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
      done = true;
      done_cv.notify_one();
    }));
    {
      std::unique_lock lock(mutex);
      done_cv.wait(lock, [&] { return done; });
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pool.idle_threads() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(pool.threads(), 1u);
}

// Work that must start at once is turned away, and never runs, while every
// thread is busy at the bound; it starts once a thread is idle again.
TEST(ThreadPool, WorkThatMustStartAtOnceIsTurnedAwayWhileNoThreadWouldTakeIt) {
  thread::Pool pool("pool-test", 2);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int busy = 0;
  int extra = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.run([&] {
      std::unique_lock lock(mutex);
      ++busy;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      --busy;
      changed.notify_all();
    }));
  }
  auto count = [&] {
    std::lock_guard lock(mutex);
    ++extra;
    changed.notify_all();
  };
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return busy == 2; }));
  }
  EXPECT_FALSE(pool.run_at_once(count));
  {
    std::unique_lock lock(mutex);
    open = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return busy == 0; }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pool.idle_threads() != 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(pool.run_at_once(count));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return extra == 1; }));
  EXPECT_EQ(pool.threads(), 2u);
  lock.unlock();
  std::this_thread::sleep_for(50ms);
  lock.lock();
  EXPECT_EQ(extra, 1) << "the work turned away ran after all";
}

// Past its bound the pool makes no thread: the rest wait and run as soon as
// a thread comes free, every one of them.
TEST(ThreadPool, PastItsBoundWorkWaitsForAThreadAndAllOfItRuns) {
  thread::Pool pool("pool-test", 3);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int started = 0;
  int finished = 0;
  std::set<std::string> names;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(pool.run([&] {
      std::unique_lock lock(mutex);
      ++started;
      names.insert(thread::current_name());
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      ++finished;
      changed.notify_all();
    }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return started == 3; }));
  }
  EXPECT_EQ(pool.threads(), 3u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 3);
    open = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == 7; }));
  EXPECT_EQ(names, std::set<std::string>{"pool-test"});
}

// A thread idle for its life ends; the next piece of work makes a new one.
TEST(ThreadPool, AnIdleThreadEndsAfterItsLifeAndWorkStillRunsAfterwards) {
  thread::Pool pool("pool-test", 2, 20ms);
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.run([&] { ++ran; }));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pool.threads() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 0u);
  ASSERT_TRUE(pool.run([&] { ++ran; }));
  while (ran.load() != 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran.load(), 2);
}

// Work on a thread of its own hands back its value, or what it threw, through
// the future, on a thread of the given name.
TEST(OwnThread, HandsBackTheValueOrTheFailure) {
  auto answer = thread::run_on_own_thread<std::string>("own-thread", [] { return thread::current_name(); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get(), "own-thread");
  auto failing =
      thread::run_on_own_thread<int>("own-thread", []() -> int { throw std::runtime_error("no reading"); });
  ASSERT_TRUE(failing);
  EXPECT_THROW(failing->get(), std::runtime_error);
  bool ran = false;
  auto done = thread::run_on_own_thread<void>("own-thread", [&ran] { ran = true; });
  ASSERT_TRUE(done);
  done->get();
  EXPECT_TRUE(ran);
}

}  // namespace
