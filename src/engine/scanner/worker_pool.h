// The scan's pool of worker threads: as many as the machine has hardware
// threads unless the scan width says otherwise, started once per scan. The driver hands it one group of files at a
// time and waits until every file of the group is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app_lib::engine::scanner {

class WorkerPool {
 public:
  // `width` 0 means one worker per hardware thread of the machine. When the
  // system gives fewer threads than asked the pool works with those; with none
  // at all the tasks run on the calling thread.
  explicit WorkerPool(std::size_t width = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of worker threads running.
  std::size_t width() const { return threads_.size(); }

  // Runs task(0) ... task(count - 1) on the workers and returns when all are
  // done. When a task fails by an exception, the first one is thrown here
  // after the others have finished. One group at a time.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  // The width a pool of `width` 0 has on this machine (at least 1).
  static std::size_t machine_width();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// The number of workers every scan of this process starts with: 0, the
// default, sizes the pool to the machine. A benchmark sets 1 to measure one
// worker; a scan that runs already keeps the pool it has.
void set_scan_width(std::size_t width);
std::size_t scan_width();

}  // namespace app_lib::engine::scanner
