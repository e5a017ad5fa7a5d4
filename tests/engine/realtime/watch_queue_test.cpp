/*
 * Checks the order, the bound and the shutdown of the queue of paths that wait for a check. Pushes
 * add a path at most once, and next() hands out a path or says that the time ran out or the queue
 * was stopped.
 */
#include "engine/realtime/watch_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace app_lib::engine::realtime {
namespace watch_queue_test {

// An empty path means that nothing came within 10 ms.
std::filesystem::path taken(WatchQueue& q) {
  auto next = q.next(WatchQueue::Clock::now() + std::chrono::milliseconds(10));
  auto* path = std::get_if<std::filesystem::path>(&next);
  return path ? *path : std::filesystem::path();
}

TEST(RealtimeWatchQueue, RiskyFilesGoFirstAndEachPathWaitsOnce) {
  WatchQueue q;
  q.push_event("/d/notes.txt");
  q.push_event("/d/setup.exe");
  q.push_event("/d/notes.txt");
  q.push_event("/d/setup.exe");
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(taken(q), "/d/setup.exe");
  EXPECT_EQ(taken(q), "/d/notes.txt");
  // Once taken, a path may be queued again.
  q.push_event("/d/notes.txt");
  EXPECT_EQ(taken(q), "/d/notes.txt");
}

TEST(RealtimeWatchQueue, AFullQueueCountsWhatItDropsAndReportsItOnce) {
  WatchQueue q(2);
  q.push_event("/a.exe");
  q.push_event("/b.exe");
  q.push_event("/c.exe");
  q.push_event("/d.exe");
  q.push_back("/e.exe");  // the catch-up's files are not counted
  EXPECT_EQ(q.dropped(), 2u);
  // A re-check ignores the bound and comes first.
  q.push_front("/b.exe");
  // The path was already waiting and is moved, not doubled: after it only /a.exe is left.
  EXPECT_EQ(taken(q), "/b.exe");
  EXPECT_EQ(q.dropped(), 0u) << "reported at the take";
  EXPECT_EQ(taken(q), "/a.exe");
  auto none = q.next(WatchQueue::Clock::now() + std::chrono::milliseconds(5));
  EXPECT_TRUE(std::holds_alternative<WatchQueue::TimedOut>(none));
}

TEST(RealtimeWatchQueue, StopWakesAWaiterAndRefusesNewPaths) {
  WatchQueue q;
  std::thread waiter([&] { EXPECT_TRUE(std::holds_alternative<WatchQueue::Stopped>(q.next(std::nullopt))); });
  // Gives the waiter time to block, so that stop() has to wake it. With no deadline given, nothing
  // else would end its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  q.stop();
  waiter.join();
  q.push_event("/x.exe");
  q.push_front("/y.exe");
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace watch_queue_test
}  // namespace app_lib::engine::realtime
