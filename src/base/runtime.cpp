/*
 * Runs tasks and timers on one asio io_context driven by several threads, and work that may block
 * on a separate asio thread pool. Both live in one Impl; shutdown, which the destructor also
 * calls, stops them and then waits for their threads.
 */
#include "base/runtime.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace app_lib {

struct Runtime::Impl {
  asio::io_context io;
  // Keeps `run` from returning, and the workers from ending, while no task is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::thread_pool blocking;
  std::vector<std::thread> workers;
  std::atomic<bool> stopped = false;

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t workers, std::size_t blocking) {
  // hardware_concurrency may answer 0, hence the floor of 2. Four cores give 4 workers and 8
  // blocking threads, 32 cores give 8 and 32.
  const std::size_t cores = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  if (workers == 0) workers = std::min<std::size_t>(cores, 8);
  if (blocking == 0) blocking = std::min<std::size_t>(cores * 2, 32);
  impl_ = std::make_unique<Impl>(blocking);
  for (std::size_t i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] { io->run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

void Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  // The handler owns the timer, since destroying a timer cancels its wait.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

void Runtime::shutdown() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->work.reset();
  impl_->io.stop();
  impl_->blocking.stop();
  for (auto& t : impl_->workers) {
    // A worker that runs shutdown itself cannot join its own thread.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
  impl_->blocking.join();
}

}  // namespace app_lib
