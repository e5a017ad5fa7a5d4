/*
 * Runs one shared body on several threads and carries a failure from a worker back to the thread
 * that calls `join`. It also picks the thread count from the usable processors and a stored
 * setting.
 */
#include "engine/scanner/worker_pool.h"

#include <charconv>
#include <system_error>

#include "platform/process/processors.h"
#include "store/db/settings.h"

namespace app_lib::engine::scanner {

WorkerPool::WorkerPool(std::size_t width, std::function<void()> body) : body_(std::move(body)) {
  threads_.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    try {
      threads_.emplace_back([this] {
        try {
          body_();
        } catch (...) {
          std::lock_guard lock(mutex_);
          // An exception leaving a thread would end the process, so it is kept here; later ones
          // are dropped.
          if (!failure_) failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;  // work with the threads there are
    }
  }
}

WorkerPool::~WorkerPool() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    // Taking the failure out means a second `join` does not throw it again.
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t scan_workers(db::Database* database) {
  const std::size_t usable = platform::processors::usable();
  if (database == nullptr) return usable;
  auto stored = db::sqlite::get_setting(*database, kScanWorkersKey);
  if (!stored || !*stored) return usable;
  const std::string& text = **stored;
  std::size_t wanted = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wanted);
  // The whole text must be a number: "4x", "0" or an overflowing value gives `usable`, while "16"
  // with 8 usable gives 8.
  if (ec != std::errc() || end != text.data() + text.size() || wanted == 0) return usable;
  return std::min(wanted, usable);
}

}  // namespace app_lib::engine::scanner
