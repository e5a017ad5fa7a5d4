#include <pthread.h>

#include <algorithm>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process/thread.h"

namespace app_lib::platform::thread {

namespace {
// The kernel keeps 15 bytes of a thread's name plus the terminating NUL.
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

std::expected<void, IoError> spawn_detached(std::string name, std::function<void()> body) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  try {
    std::thread worker([name = std::move(name), body = std::move(body)]() mutable {
      // Named from inside, so the name is set before any of the body runs.
      ::pthread_setname_np(::pthread_self(), name.c_str());
      body();
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from(e.code()));
  }
  return {};
}

std::expected<void, IoError> run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(IoError::from_errno(err));
  if (int err = ::pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
    ::pthread_attr_destroy(&attr);
    return std::unexpected(IoError::from_errno(err));
  }
  pthread_t id;
  auto entry = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const int err = ::pthread_create(&id, &attr, entry, &body);
  ::pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(IoError::from_errno(err));
  ::pthread_join(id, nullptr);
  return {};
}

std::string current_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

struct Pool::State {
  std::string name;
  std::size_t most = 1;
  std::chrono::milliseconds idle_life{0};
  mutable std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> waiting;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

namespace {

void pool_thread(const std::shared_ptr<Pool::State>& state) {
  ::pthread_setname_np(::pthread_self(), state->name.c_str());
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->waiting.empty() && !state->closing) {
      ++state->idle;
      const bool woken = state->work.wait_for(lock, state->idle_life,
                                              [&] { return !state->waiting.empty() || state->closing; });
      --state->idle;
      if (!woken) break;
    }
    if (state->waiting.empty()) break;
    auto body = std::move(state->waiting.front());
    state->waiting.pop_front();
    lock.unlock();
    body();
    // What the body held goes before the next one is taken, outside the lock.
    body = nullptr;
    lock.lock();
  }
  --state->threads;
}

}  // namespace

Pool::Pool(std::string name, std::size_t most, std::chrono::milliseconds idle_life)
    : state_(std::make_shared<State>()) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  state_->name = std::move(name);
  state_->most = std::max<std::size_t>(1, most);
  state_->idle_life = idle_life;
}

Pool::~Pool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->work.notify_all();
}

namespace {

// Hands the body to an idle thread, or to a new one below the bound; else,
// unless it must start at once, keeps it for the next thread that comes
// free. Under the pool's lock. The error is why no thread could be made
// while none would take the body.
std::expected<bool, IoError> hand_to_thread(const std::shared_ptr<Pool::State>& state, std::function<void()>& body,
                                   bool at_once) {
  if (state->idle > state->waiting.size()) {
    state->waiting.push_back(std::move(body));
    state->work.notify_one();
    return true;
  }
  if (state->threads >= state->most) {
    if (at_once) return false;
    state->waiting.push_back(std::move(body));
    return true;
  }
  try {
    std::thread([state] { pool_thread(state); }).detach();
    ++state->threads;
  } catch (const std::system_error& e) {
    // A thread that is busy takes it when done; with none, nobody would.
    if (state->threads == 0 || at_once) return std::unexpected(IoError::from(e.code()));
  }
  state->waiting.push_back(std::move(body));
  return true;
}

}  // namespace

std::expected<void, IoError> Pool::run(std::function<void()> body) {
  std::lock_guard lock(state_->mutex);
  auto started = hand_to_thread(state_, body, false);
  if (!started) return std::unexpected(started.error());
  return {};
}

bool Pool::run_at_once(std::function<void()> body) {
  std::lock_guard lock(state_->mutex);
  auto started = hand_to_thread(state_, body, true);
  return started && *started;
}

std::size_t Pool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t Pool::idle_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

}  // namespace app_lib::platform::thread
