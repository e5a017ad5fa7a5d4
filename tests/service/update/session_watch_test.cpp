/*
 * Runs watch_sessions on a second thread over a session list that both threads guard with a mutex,
 * and waits on the WakeSignal from the test thread. An unchanged list must leave the signal down;
 * each edit must raise it.
 */
#include "service/update/session_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace app_lib::update_service {
namespace session_watch_test {

using namespace std::chrono_literals;

bool raised_within(protection_service::host::WakeSignal& signal, std::chrono::milliseconds limit) {
  std::unique_lock lock(signal.mutex);
  const bool raised = signal.raised_cv.wait_for(lock, limit, [&] { return signal.raised; });
  // Lowered under the lock, so the next call reports only a newer raise.
  signal.raised = false;
  return raised;
}

TEST(SessionWatch, RaisesTheSignalWhenTheSessionsChange) {
  StopSignal stop;
  protection_service::host::WakeSignal signal;
  std::mutex mutex;
  std::vector<std::uint32_t> sessions{2};
  std::thread watch([&] {
    watch_sessions(stop, signal, [&] {
      std::lock_guard lock(mutex);
      return sessions;
    }, 5ms);
  });
  EXPECT_FALSE(raised_within(signal, 60ms)) << "the same sessions raise nothing";
  {
    std::lock_guard lock(mutex);
    sessions = {2, 3};
  }
  EXPECT_TRUE(raised_within(signal, 5s)) << "a sign-in raises it";
  {
    std::lock_guard lock(mutex);
    sessions = {3};
  }
  EXPECT_TRUE(raised_within(signal, 5s)) << "a sign-out raises it";
  // A std::thread destroyed while joinable ends the process, so stop and join come last.
  stop.send();
  watch.join();
}

}  // namespace session_watch_test
}  // namespace app_lib::update_service
