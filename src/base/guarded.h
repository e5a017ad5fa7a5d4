// Shared mutable state behind a lock. A task that fails (throws) while it holds
// the lock leaves the value poisoned: every later attempt to take it answers the
// poisoned-lock text instead of handing out a value that may be half changed.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace app_lib {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

namespace detail {
// Marks the owner poisoned when the guard is destroyed by an exception that
// started while the guard was alive.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) *flag_ = true;
  }

 private:
  bool* flag_;
  int exceptions_;
};
}  // namespace detail

// A value behind a mutex. `lock()` gives a guard or the poisoned-lock text.
template <class T>
class Guarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Guard(std::unique_lock<std::mutex> lock, T* value, bool& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}

  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return Guard(std::move(lock), &value_, poisoned_);
  }

  // Runs `f` on the value under the lock and gives its result.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      std::forward<F>(f)(**guard);
      return {};
    } else {
      return std::forward<F>(f)(**guard);
    }
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// A value behind a read-write lock: many readers or one writer. Only a writer
// that fails poisons it; readers cannot have changed the value.
template <class T>
class RwGuarded {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwGuarded;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };
  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwGuarded;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value, bool& poisoned)
        : lock_(std::move(lock)), value_(value), poison_(poisoned) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  RwGuarded() = default;
  explicit RwGuarded(T value) : value_(std::move(value)) {}

  std::expected<ReadGuard, std::string> read() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return ReadGuard(std::move(lock), &value_);
  }
  std::expected<WriteGuard, std::string> write() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return WriteGuard(std::move(lock), &value_, poisoned_);
  }
  // The write side also when a failed writer left the lock poisoned, for a
  // writer that sets the whole value and so does not depend on what is there.
  // The lock stays poisoned for the others.
  WriteGuard write_over_poison() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    return WriteGuard(std::move(lock), &value_, poisoned_);
  }

 private:
  std::shared_mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace app_lib
