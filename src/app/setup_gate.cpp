/*
 * Holds back calls made during set-up and answers each exactly once, by `resume` when the set-up
 * ends or by `expire` at its deadline. Whoever takes an entry out of `kept_` under the mutex owns
 * its answer, which is what rules out a second one. Callbacks run with the mutex released, so they
 * may call the gate again.
 */
#include "app/setup_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/process/thread.h"

namespace app_lib {

void SetupGate::begin() {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::NotBegun) phase_ = Phase::Starting;
}

bool SetupGate::starting() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Starting;
}

bool SetupGate::keep(Resume resume, Expire expire) {
  bool start_waiter = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Starting) return false;
    // The deadline is fixed here; a later `set_limit` affects only calls kept after it.
    kept_.push_back({std::chrono::steady_clock::now() + limit_, std::move(resume), std::move(expire)});
    if (!waiting_) waiting_ = start_waiter = true;
  }
  // Wakes a waiter already asleep, since a shortened limit can make this deadline the earliest.
  wake_.notify_all();
  if (start_waiter) {
    auto self = shared_from_this();
    auto started = platform::thread::spawn_detached("setup-wait", [self] { self->wait_for_deadlines(); });
    if (!started) {
      // Without the thread the calls are still served when the set-up ends.
      log::logger("app_lib")->warn("Could not start the set-up wait: {}", started.error().display());
      std::lock_guard lock(mutex_);
      // Lets the next kept call try to start the thread again.
      waiting_ = false;
    }
  }
  return true;
}

void SetupGate::end(std::optional<std::string> failure) {
  std::list<Kept> resumed;
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Ended;
    resumed.swap(kept_);
  }
  // Lets the waiter leave now instead of sleeping to its deadline.
  wake_.notify_all();
  for (auto& kept : resumed) kept.resume(failure);
}

void SetupGate::set_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

void SetupGate::wait_for_deadlines() {
  std::unique_lock lock(mutex_);
  while (phase_ == Phase::Starting && !kept_.empty()) {
    const auto earliest =
        std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
          return a.deadline < b.deadline;
        })->deadline;
    wake_.wait_until(lock, earliest);
    const auto now = std::chrono::steady_clock::now();
    std::vector<Expire> expired;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->deadline <= now) {
        expired.push_back(std::move(it->expire));
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
    // Woken early, by a new call or the end: the loop condition decides again.
    if (expired.empty()) continue;
    lock.unlock();
    for (auto& expire : expired) expire();
    lock.lock();
  }
  waiting_ = false;
}

}  // namespace app_lib
