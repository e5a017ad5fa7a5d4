/*
 * Checks the loop that drives every alert task: wait, run a round, then wait as long as that round
 * asked, until a round gives no wait. Most tests step the timers by hand and compare the exact
 * sequence of steps; the last two use a real runtime, once running and once already gone. The
 * scripted task counts its rounds under a lock, because on a real runtime they run on another
 * thread than the test.
 */
#include "app/alerts/task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/alerts/alerts_test_support.h"
#include "net/api/log_capture.h"

namespace app_lib::alerts {
namespace {

using testing::StepTimers;

// A task whose rounds give the scripted waits (none ends it); a round given
// no wait at all throws.
class ScriptedTask : public AlertTask {
 public:
  // The default turn neither throws nor gives a wait, so {} in a script ends the task.
  struct Turn {
    bool throws = false;
    std::optional<Seconds> next;
  };
  explicit ScriptedTask(Seconds first, std::vector<Turn> turns) : first_(first), turns_(std::move(turns)) {}

  std::string_view target() const override { return "app_lib::alerts"; }
  Seconds first_wait() override { return first_; }
  std::optional<Seconds> round() override {
    std::unique_lock lock(mutex_);
    // The count goes up before at() checks the index, so a round beyond the script still shows in
    // rounds() and fails the test.
    const auto turn = turns_.at(rounds_++);
    // Unlocked before notifying, so a woken waiter can take the mutex at once, and before the
    // throw below.
    lock.unlock();
    done_.notify_all();
    if (turn.throws) throw std::runtime_error("the store went away");
    return turn.next;
  }
  int rounds() {
    std::lock_guard lock(mutex_);
    return rounds_;
  }
  // Waits until `count` rounds ran; false when that does not happen at all.
  bool wait_for_rounds(int count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting too, so rounds that ran before this call are not
    // missed. The 30 seconds only bound a failing test.
    return done_.wait_for(lock, std::chrono::seconds(30), [&] { return rounds_ >= count; });
  }

 private:
  Seconds first_;
  std::vector<Turn> turns_;
  std::mutex mutex_;
  std::condition_variable done_;
  int rounds_ = 0;
};

TEST(AlertsTask, WaitsThenRunsEachRoundAsBlockingWorkUntilTheTaskEnds) {
  auto timers = std::make_shared<StepTimers>();
  auto task = std::make_shared<ScriptedTask>(
      Seconds{15}, std::vector<ScriptedTask::Turn>{{false, Seconds{3}}, {false, Seconds{30}}, {}});
  start(timers, task);
  // Starting only sets the timer; no round may run before the first wait is over.
  EXPECT_EQ(task->rounds(), 0);

  // Timer, then the round off the timer thread, and so on; the wait comes
  // from the round before it.
  std::vector<std::optional<Seconds>> steps;
  while (!timers->pending.empty()) steps.push_back(timers->run_one());
  // A value is a timer step and nullopt is the round run as blocking work. The third round gives
  // no wait, so nothing follows it and the loop above ends.
  EXPECT_EQ(steps, (std::vector<std::optional<Seconds>>{Seconds{15}, std::nullopt, Seconds{3}, std::nullopt,
                                                        Seconds{30}, std::nullopt}));
  EXPECT_EQ(task->rounds(), 3);
}

// A round that throws gives no wait of its own, so the last one is used again. Here the first
// round throws and 120 repeats, the second asks for 900, the third throws and 900 repeats, and the
// fourth ends the task.
TEST(AlertsTask, ARoundThatThrowsIsLoggedAndTheTaskGoesOn) {
  auto timers = std::make_shared<StepTimers>();
  auto task = std::make_shared<ScriptedTask>(
      Seconds{120}, std::vector<ScriptedTask::Turn>{{true, {}}, {false, Seconds{900}}, {true, {}}, {}});
  api::LogCapture log;
  start(timers, task);
  std::vector<std::optional<Seconds>> waits;
  while (!timers->pending.empty()) {
    if (auto wait = timers->run_one()) waits.push_back(wait);
  }
  EXPECT_EQ(waits,
            (std::vector<std::optional<Seconds>>{Seconds{120}, Seconds{120}, Seconds{900}, Seconds{900}}));
  EXPECT_EQ(
      log.starting("error app_lib::alerts "),
      (std::vector<std::string>{"An alert round failed and is tried again later: the store went away",
                                "An alert round failed and is tried again later: the store went away"}));
}

TEST(AlertsTask, RunsOnTheTaskRuntime) {
  auto runtime = std::make_shared<Runtime>(1, 1);
  auto task = std::make_shared<ScriptedTask>(
      Seconds{0}, std::vector<ScriptedTask::Turn>{{false, Seconds{0}}, {false, Seconds{0}}, {}});
  start(runtime_timers(runtime), task);
  EXPECT_TRUE(task->wait_for_rounds(3));
  // Shut down before the final count, so that a round wrongly started after the third has no
  // chance to run later unseen.
  runtime->shutdown();
  EXPECT_EQ(task->rounds(), 3);
}

// The timers are made while the runtime lives and must not keep it alive. Starting a task on them
// afterwards drops it quietly, without running its round or failing.
TEST(AlertsTask, AGoneRuntimeStopsTheTask) {
  auto runtime = std::make_shared<Runtime>(1, 1);
  auto timers = runtime_timers(runtime);
  runtime.reset();
  auto task = std::make_shared<ScriptedTask>(Seconds{0}, std::vector<ScriptedTask::Turn>{{}});
  start(timers, task);
  EXPECT_EQ(task->rounds(), 0);
}

}  // namespace
}  // namespace app_lib::alerts
