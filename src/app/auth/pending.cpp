#include "app/auth/pending.h"

namespace app_lib::auth {

void CancelSignal::on_fire(std::function<void()> notify) {
  std::unique_lock lock(mutex_);
  if (fired_) {
    lock.unlock();
    if (notify) notify();
    return;
  }
  notify_ = std::move(notify);
}

void CancelSignal::detach() {
  std::lock_guard lock(mutex_);
  notify_ = nullptr;
}

void CancelSignal::fire() {
  // The reaction runs under the lock, so that a waiting side that detaches
  // is never reached after it has gone; it must only hand the news on.
  std::lock_guard lock(mutex_);
  if (fired_) return;
  fired_ = true;
  if (notify_) notify_();
  notify_ = nullptr;
}

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
  if (this != &other) {
    if (signal_) signal_->fire();
    signal_ = std::move(other.signal_);
  }
  return *this;
}

CancelHandle::~CancelHandle() {
  if (signal_) signal_->fire();
}

std::shared_ptr<CancelSignal> register_sign_in(PendingSignIn& pending) {
  auto signal = std::make_shared<CancelSignal>();
  std::optional<CancelHandle> earlier;
  (void)pending.slot.with([&](std::optional<CancelHandle>& held) {
    earlier = std::move(held);
    held.emplace(signal);
  });
  // `earlier` is dropped here, outside the lock: the older sign-in ends.
  return signal;
}

void cancel_sign_in(PendingSignIn& pending) {
  std::optional<CancelHandle> taken;
  (void)pending.slot.with([&](std::optional<CancelHandle>& held) {
    taken = std::move(held);
    held.reset();
  });
}

}  // namespace app_lib::auth
