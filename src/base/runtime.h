// The task runtime of the whole program: a pool of worker threads for
// asynchronous tasks and timers, and a separate pool for blocking work (Windows
// tools, file and registry reads, DNS look-ups, dialogs), so that no command ever
// blocks the thread that delivers calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace app_lib {

class Runtime {
 public:
  // Worker and blocking thread counts; 0 picks a number suited to the machine.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on the worker pool.
  void spawn(std::function<void()> task);
  // Runs work that may block on the blocking pool.
  void spawn_blocking(std::function<void()> work);
  // Runs a task on the worker pool after a delay.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // Stops both pools; tasks not yet started are dropped. Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
