// What the scan's threads share: a bounded queue that hands work from the
// threads that make it to the threads that do it, and the pool of worker
// threads, started once per scan, each of which takes work from such a queue
// until there is none left. A worker takes its next file as soon as it is done
// with the last, so no file waits for another to finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::scanner {

// A first-in first-out queue that holds at most `capacity` units of weight
// (each item weighs what `weight` says, 1 unless given). `push` waits while
// the item does not fit; an item heavier than the whole capacity goes in alone
// into an empty queue, so nothing waits for ever.
template <class T>
class BoundedQueue {
 public:
  using Weight = std::function<std::size_t(const T&)>;

  explicit BoundedQueue(std::size_t capacity, Weight weight = nullptr)
      : capacity_(capacity), weight_(std::move(weight)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False (and the item dropped) once the queue is abandoned or closed.
  bool push(T item) {
    const std::size_t w = weight_ ? weight_(item) : 1;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || held_ == 0 || held_ + w <= capacity_; });
    if (closed_) return false;
    held_ += w;
    items_.emplace_back(w, std::move(item));
    ready_.notify_one();
    return true;
  }

  // The oldest item; waits while the queue is empty and open. None once it is
  // closed and empty, or abandoned.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take_front();
  }

  // The oldest item when one is queued now, without waiting.
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take_front();
  }

  // No more items come; what is queued is still handed out.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

  // Drops what is queued and ends every wait at once: pushes and pops fail
  // from now on.
  void abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
    held_ = 0;
    ready_.notify_all();
    room_.notify_all();
  }

  // The weight queued now.
  std::size_t weight() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Lifts the bound for good: for a queue whose taker only starts once its
  // filler is done.
  void unbound() {
    std::lock_guard lock(mutex_);
    capacity_ = static_cast<std::size_t>(-1);
    room_.notify_all();
  }

 private:
  // The oldest item, taken out under the lock; none when there is none.
  std::optional<T> take_front() {
    if (items_.empty()) return std::nullopt;
    auto [w, item] = std::move(items_.front());
    items_.pop_front();
    held_ -= w;
    room_.notify_all();
    return std::move(item);
  }
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::pair<std::size_t, T>> items_;
  std::size_t capacity_;
  std::size_t held_ = 0;
  bool closed_ = false;
  Weight weight_;
};

// Threads that each run the same body until it returns.
class WorkerPool {
 public:
  // Starts `width` threads that run `body`. When the system gives fewer
  // threads than asked the pool works with those; `width()` says how many.
  WorkerPool(std::size_t width, std::function<void()> body);
  // Waits for every thread (as `join` does, but drops their failures).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of worker threads started.
  std::size_t width() const { return threads_.size(); }

  // Waits until every thread's body has returned. When a body failed by an
  // exception, the first such exception is thrown here.
  void join();

 private:
  std::function<void()> body_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// The number of workers a scan starts: the processors this process may use
// (its processor affinity), or fewer when the `scan_workers` setting of the
// database holds a smaller whole number from 1 up. Without a database, or with
// a setting that does not read, the processors' count.
std::size_t scan_workers(db::Database* database);

// The setting that lowers the number of scan workers.
inline constexpr std::string_view kScanWorkersKey = "scan_workers";

}  // namespace app_lib::engine::scanner
