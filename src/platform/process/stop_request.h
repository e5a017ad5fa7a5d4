// The requests to stop that the system sends a running program: SIGTERM from
// the session or the service manager, SIGINT from Ctrl+C in a terminal. They
// are caught so that the program ends in order (its database closed, its log
// written out) instead of being cut off.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace app_lib::platform::stop_request {

// While a Watch lives, the first request calls `on_stop` with the signal's
// number on the watch's own thread, never inside the signal handler, so it may
// take locks and wake a loop. A request after that ends the process at once
// with exit code 128 + the signal's number, for a person whose orderly end
// hangs. When the watch goes, both signals have their default action again.
// One watch at a time.
class Watch {
 public:
  static std::expected<std::unique_ptr<Watch>, std::string> start(std::function<void(int signal)> on_stop);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  struct Impl;
  explicit Watch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::platform::stop_request
