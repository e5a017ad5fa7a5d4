/*
 * Runs an alert task as a chain of single steps: a timer step queues a round on the blocking pool,
 * and the finished round queues the next timer step. The queued step holds the timers and the
 * task, so nobody else has to keep them. The chain ends when a round returns no wait or the
 * runtime is gone.
 */
#include "app/alerts/task.h"

#include <exception>
#include <string>

#include "base/log.h"

namespace app_lib::alerts {

namespace {

class RuntimeTimers final : public Timers {
 public:
  explicit RuntimeTimers(std::weak_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  void after(Seconds wait, std::function<void()> task) override {
    if (auto runtime = runtime_.lock()) runtime->after(wait, std::move(task));
  }
  void blocking(std::function<void()> work) override {
    if (auto runtime = runtime_.lock()) runtime->spawn_blocking(std::move(work));
  }

 private:
  std::weak_ptr<Runtime> runtime_;
};

std::optional<Seconds> run_round(AlertTask& task, Seconds last_wait) {
  try {
    return task.round();
  } catch (const std::exception& e) {
    log::logger(task.target())->error("An alert round failed and is tried again later: {}", e.what());
  } catch (...) {
    log::logger(task.target())->error("An alert round failed and is tried again later: an unexpected error");
  }
  // Returning no wait here would end the task for good. A round that throws after a 900-second
  // wait is therefore tried again 900 seconds later.
  return last_wait;
}

void schedule(const std::shared_ptr<Timers>& timers, const std::shared_ptr<AlertTask>& task, Seconds wait) {
  timers->after(wait, [timers, task, wait] {
    timers->blocking([timers, task, wait] {
      if (auto next = run_round(*task, wait)) schedule(timers, task, *next);
    });
  });
}

}  // namespace

std::shared_ptr<Timers> runtime_timers(const std::shared_ptr<Runtime>& runtime) {
  return std::make_shared<RuntimeTimers>(runtime);
}

void start(const std::shared_ptr<Timers>& timers, const std::shared_ptr<AlertTask>& task) {
  if (!timers || !task) return;
  schedule(timers, task, task->first_wait());
}

}  // namespace app_lib::alerts
