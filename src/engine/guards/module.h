// The shape every guard of this folder has, so that the protection status and
// the module switches drive them alike: its module id, start and stop, whether
// it runs, and the last error it met. `PollingModule` holds the part they
// share: one worker thread, a running flag that commands may read, a stop that
// is seen within one 250 ms step, and a join on stop.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace app_lib::engine::guards {

class GuardModule {
 public:
  virtual ~GuardModule() = default;
  // The module's id in the protection status ("usb-guard", "webcam", ...).
  virtual std::string_view id() const = 0;
  // Starts the worker unless it runs; the error says why it could not start.
  virtual std::expected<void, std::string> start() = 0;
  // Clears the running flag and waits for the worker to end.
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // The last error the module met (a start that failed, a reading that
  // failed); none while all is well.
  virtual std::optional<std::string> last_error() const = 0;
};

// The step in which a worker's waits look at its running flag.
inline constexpr std::chrono::milliseconds kStopStep{250};

// Waits `total` in steps of kStopStep; false as soon as the flag is cleared.
bool wait_while_running(const std::atomic<bool>& running, std::chrono::milliseconds total,
                        std::chrono::milliseconds step = kStopStep);

class PollingModule : public GuardModule {
 public:
  explicit PollingModule(std::shared_ptr<std::atomic<bool>> running_flag)
      : running_(running_flag ? std::move(running_flag) : std::make_shared<std::atomic<bool>>(false)) {}
  ~PollingModule() override;

  std::expected<void, std::string> start() override;
  void stop() override;
  bool running() const override { return running_->load(); }
  std::optional<std::string> last_error() const override;

  const std::shared_ptr<std::atomic<bool>>& running_flag() const { return running_; }

 protected:
  // Runs on the caller's thread before the worker starts; an error keeps the
  // module stopped and becomes its last error.
  virtual std::expected<void, std::string> prepare() { return {}; }
  // The worker's body; it returns once the running flag is cleared.
  virtual void run() = 0;
  // Runs after the worker has ended on stop (the stop message).
  virtual void stopped() {}
  void set_error(std::optional<std::string> error);

 private:
  std::shared_ptr<std::atomic<bool>> running_;
  std::mutex start_stop_;
  std::thread worker_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
};

}  // namespace app_lib::engine::guards
