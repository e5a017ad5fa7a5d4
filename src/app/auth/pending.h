// The sign-in that waits for the browser, as the app holds it: a cancel signal
// whose sending side sits in `PendingSignIn`. Using or dropping that side ends
// the waiting sign-in; registering a newer sign-in drops the older one's, so at
// most one sign-in waits at a time.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/guarded.h"

namespace app_lib::auth {

// The signal both sides share.
class CancelSignal {
 public:
  // The waiting side's reaction, called once on the thread that fires, under
  // the signal's lock (at once when the signal fired already); it must only
  // hand the news on, never wait.
  void on_fire(std::function<void()> notify);
  // The waiting side is gone: a later fire does nothing.
  void detach();
  void fire();

 private:
  std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> notify_;
};

// The sending side: dropping it fires the signal.
class CancelHandle {
 public:
  explicit CancelHandle(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}
  CancelHandle(CancelHandle&& other) noexcept = default;
  CancelHandle& operator=(CancelHandle&& other) noexcept;
  CancelHandle(const CancelHandle&) = delete;
  CancelHandle& operator=(const CancelHandle&) = delete;
  ~CancelHandle();

 private:
  std::shared_ptr<CancelSignal> signal_;
};

// Managed state of the desktop app: the newest sign-in's cancel handle.
struct PendingSignIn {
  Guarded<std::optional<CancelHandle>> slot;
};

// A new signal whose sending side replaces the one held (which ends the
// earlier sign-in). With the lock poisoned the signal is made but not held, so
// the sign-in cannot be cancelled.
std::shared_ptr<CancelSignal> register_sign_in(PendingSignIn& pending);

// Takes the held sending side out and drops it: a waiting sign-in ends with
// "Sign-in cancelled."; with nothing waiting nothing happens.
void cancel_sign_in(PendingSignIn& pending);

}  // namespace app_lib::auth
