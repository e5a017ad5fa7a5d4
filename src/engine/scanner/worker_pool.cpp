#include "engine/scanner/worker_pool.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace app_lib::engine::scanner {

namespace {
std::atomic<std::size_t> g_scan_width{0};
}  // namespace

void set_scan_width(std::size_t width) {
  g_scan_width.store(width);
}

std::size_t scan_width() {
  return g_scan_width.load();
}

std::size_t WorkerPool::machine_width() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(std::size_t width) {
  if (width == 0) width = machine_width();
  threads_.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // work with the threads there are
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock lock(mutex_);
  task_ = &task;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  failure_ = nullptr;
  wake_.notify_all();
  done_.wait(lock, [this] { return finished_ == count_; });
  task_ = nullptr;
  count_ = 0;
  next_ = 0;
  finished_ = 0;
  if (auto failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
    if (stopping_) return;
    const std::size_t index = next_++;
    const auto* task = task_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*task)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = failure;
    if (++finished_ == count_) done_.notify_all();
  }
}

}  // namespace app_lib::engine::scanner
