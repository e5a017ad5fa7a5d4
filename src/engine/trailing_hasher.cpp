/*
 * Hashes pieces on a worker thread, fed through a short queue. `add` queues a piece, `run` takes
 * pieces from the front in order, and `finish_hex` waits for the worker to go idle. One mutex
 * guards the queue and flags, and one condition variable carries all the wake-ups.
 */
#include "engine/trailing_hasher.h"

#include "platform/process/processors.h"

namespace app_lib::engine::hasher {

namespace {
std::atomic<std::size_t> trailing_threads{0};
}  // namespace

bool hashing_behind_pays() { return platform::processors::usable() >= 4; }

TrailingSha256::TrailingSha256(DoneWith done_with) : done_with_(std::move(done_with)) {
  // Counted only after the thread has started, so a throw here leaves the count unchanged.
  thread_ = std::thread([this] { run(); });
  trailing_threads.fetch_add(1, std::memory_order_relaxed);
}

TrailingSha256::~TrailingSha256() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  trailing_threads.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t TrailingSha256::running() {
  return trailing_threads.load(std::memory_order_relaxed);
}

void TrailingSha256::add(std::vector<std::uint8_t> piece) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < kWaiting; });
  waiting_.push_back(std::move(piece));
  lock.unlock();
  changed_.notify_all();
}

std::string TrailingSha256::finish_hex() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last piece has left it while still being hashed.
  changed_.wait(lock, [&] { return waiting_.empty() && !busy_; });
  return sha_.finish_hex();
}

void TrailingSha256::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    if (stop_) return;
    std::vector<std::uint8_t> piece = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    // Hashing runs unlocked so `add` can go on; `busy_` keeps `finish_hex` away from `sha_`
    // meanwhile.
    lock.unlock();
    changed_.notify_all();
    sha_.update(piece);
    if (done_with_) done_with_(std::move(piece));
    lock.lock();
    busy_ = false;
    if (waiting_.empty()) changed_.notify_all();
  }
}

}  // namespace app_lib::engine::hasher
