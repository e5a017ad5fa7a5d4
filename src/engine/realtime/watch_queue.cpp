/*
 * Holds the paths waiting for a check in two deques behind one mutex, with a set of the waiting
 * paths that refuses duplicates and measures the bound. Producers add a path and wake one waiter;
 * the scan thread and its helpers take paths through the same blocking call, which also logs the
 * loss counts. Once stopped, the queue accepts no more paths and hands none out, even if some
 * still wait.
 */
#include "engine/realtime/watch_queue.h"

#include <algorithm>

#include "engine/realtime/realtime_log.h"
#include "engine/scanner/paths.h"

namespace app_lib::engine::realtime {

void WatchQueue::push_event(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    // Duplicates leave before the bound is tested, so they never count as dropped: with a bound of
    // 2 and a and b waiting, another a changes nothing, while c raises both counters.
    if (stopped_ || pending_.contains(path.native())) return;
    if (pending_.size() >= max_pending_) {
      ++dropped_;
      ++dropped_total_;
      return;
    }
    pending_.insert(path.native());
    if (scanner::is_risky_extension(path))
      priority_.push_back(path);
    else
      normal_.push_back(path);
  }
  wake_.notify_one();
}

void WatchQueue::push_back(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || pending_.contains(path.native()) || pending_.size() >= max_pending_) return;
    pending_.insert(path.native());
    normal_.push_back(path);
  }
  wake_.notify_one();
}

void WatchQueue::push_front(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    pending_.insert(path.native());
    // A path already waiting is moved, not doubled: each entry in the set must match exactly one
    // deque entry.
    std::erase(priority_, path);
    std::erase(normal_, path);
    priority_.push_front(path);
  }
  wake_.notify_one();
}

void WatchQueue::add_lost(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  lost_ += count;
  lost_total_ += count;
}

WatchQueue::Next WatchQueue::next(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return Stopped{};
    if (dropped_ != 0) {
      watcher_log()->warn(
          "Real-time protection: {} file changes were not checked: more than {} files were waiting", dropped_,
          max_pending_);
      dropped_ = 0;
    }
    if (lost_ != 0) {
      watcher_log()->warn(
          "Real-time protection: the system lost file changes {} time(s); changed files may not have been "
          "checked",
          lost_);
      lost_ = 0;
    }
    auto* from = !priority_.empty() ? &priority_ : !normal_.empty() ? &normal_ : nullptr;
    if (from) {
      std::filesystem::path path = std::move(from->front());
      from->pop_front();
      // Forgotten as soon as it is taken, so a change during the check can queue the path again.
      pending_.erase(path.native());
      return path;
    }
    if (!deadline) {
      // Any wake-up, even a spurious one, only leads back to the top, where the state is read
      // afresh.
      wake_.wait(lock);
    } else if (wake_.wait_until(lock, *deadline) == std::cv_status::timeout && Clock::now() >= *deadline) {
      // One more look before giving up: something may have come with the time-out.
      if (!stopped_ && priority_.empty() && normal_.empty()) return TimedOut{};
    }
  }
}

void WatchQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Several threads may be waiting, and each has to see the stop.
  wake_.notify_all();
}

bool WatchQueue::is_stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool WatchQueue::has_priority() const {
  std::lock_guard lock(mutex_);
  return !priority_.empty();
}

std::size_t WatchQueue::size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::uint64_t WatchQueue::dropped_total() const {
  std::lock_guard lock(mutex_);
  return dropped_total_;
}

std::uint64_t WatchQueue::lost_total() const {
  std::lock_guard lock(mutex_);
  return lost_total_;
}

std::uint64_t WatchQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace app_lib::engine::realtime
