#include "engine/guards/module.h"

#include <algorithm>
#include <system_error>

namespace app_lib::engine::guards {

bool wait_while_running(const std::atomic<bool>& running, std::chrono::milliseconds total,
                        std::chrono::milliseconds step) {
  const auto until = std::chrono::steady_clock::now() + total;
  while (running.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, until - now));
  }
  return false;
}

namespace {
// Waits for the worker, unless the worker itself is the one letting go of
// the module (its last owner went away on that thread): then it is left to
// end on its own.
void end_worker(std::thread& worker) {
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id())
    worker.detach();
  else
    worker.join();
}
}  // namespace

PollingModule::~PollingModule() {
  running_->store(false);
  end_worker(worker_);
}

std::expected<void, std::string> PollingModule::start() {
  std::lock_guard lock(start_stop_);
  if (running_->load()) return {};
  // A worker of an earlier run that was told to stop ends first, so two
  // never share the module's state.
  end_worker(worker_);
  if (auto ready = prepare(); !ready) {
    set_error(ready.error());
    return ready;
  }
  running_->store(true);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    // A module whose thread did not start is not running.
    running_->store(false);
    std::string error = std::string("its thread did not start: ") + e.what();
    set_error(error);
    return std::unexpected(std::move(error));
  }
  set_error(std::nullopt);
  return {};
}

void PollingModule::stop() {
  std::lock_guard lock(start_stop_);
  running_->store(false);
  if (worker_.joinable()) {
    end_worker(worker_);
    stopped();
  }
}

std::optional<std::string> PollingModule::last_error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void PollingModule::set_error(std::optional<std::string> error) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(error);
}

}  // namespace app_lib::engine::guards
