// How an alert task runs: a wait on a timer of the task runtime's workers,
// then one round on the runtime's blocking pool (rounds read the database and
// ask the protection service, which may block), then the wait the round asks
// for, measured from the end of the round. No round ever runs on a command
// thread, and two rounds of one task never overlap.
//
// The timers are an interface so that tests run rounds one by one without
// waiting: they see each wait the task asks for and start the next step when
// they choose.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/runtime.h"

namespace app_lib::alerts {

using Seconds = std::chrono::seconds;

// Where a task's waits and rounds run.
class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `task` once `wait` has passed.
  virtual void after(Seconds wait, std::function<void()> task) = 0;
  // Runs `work` where it may block.
  virtual void blocking(std::function<void()> work) = 0;
};

// The task runtime's timers and blocking pool. The runtime is held weakly: a
// task never keeps it alive, and once it is gone (or shut down) the task stops.
std::shared_ptr<Timers> runtime_timers(const std::shared_ptr<Runtime>& runtime);

// One alert task.
class AlertTask {
 public:
  virtual ~AlertTask() = default;
  // The log target of the task ("app_lib::alerts" ...).
  virtual std::string_view target() const = 0;
  // The wait before the first round.
  virtual Seconds first_wait() = 0;
  // One round; the wait before the next one, or none when the task ends.
  virtual std::optional<Seconds> round() = 0;
};

// Starts the task: its first wait, then rounds for as long as it asks for
// more. A round that throws is logged at error level under the task's target
// and the task goes on after the wait it asked for last (the first wait when
// no round has finished yet).
void start(const std::shared_ptr<Timers>& timers, const std::shared_ptr<AlertTask>& task);

}  // namespace app_lib::alerts
