// Named background threads that nobody joins, work handed to one of them with
// its value in a future, and pools of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace app_lib::platform::thread {

// Starts `body` on a new thread that carries `name` (the system keeps at most
// the first 15 bytes) and is never joined. The error is the reason the thread
// could not be created; the body has not run then.
std::expected<void, IoError> spawn_detached(std::string name, std::function<void()> body);

// Runs `body` on a new thread named `name` that nobody joins, and hands its
// value (or what it threw) to the returned future. The error is why the
// thread could not be created; `body` has not run then.
template <class T>
std::expected<std::future<T>, IoError> run_on_own_thread(std::string name, std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  auto started = spawn_detached(std::move(name), [promise, body = std::move(body)] {
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        promise->set_value();
      } else {
        promise->set_value(body());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!started) return std::unexpected(started.error());
  return answer;
}

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. The error is the reason the thread could not be created.
std::expected<void, IoError> run_with_stack(std::size_t stack_bytes, std::function<void()> body);

// The name of the calling thread, as the system keeps it.
std::string current_name();

// Threads that are kept for the next piece of work: a body handed to `run`
// goes to an idle thread of the pool, or to a new one while the pool has
// fewer than its bound, else it waits for one to come free. A thread idle
// for `idle_life` ends. The threads are never joined: dropping the pool lets
// the idle ones end at once and the busy ones after their body.
class Pool {
 public:
  Pool(std::string name, std::size_t most, std::chrono::milliseconds idle_life = std::chrono::seconds(30));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The error is the reason no thread could be made while none was idle
  // and none running; the body has not run then.
  std::expected<void, IoError> run(std::function<void()> body);

  // The same, but only when a thread takes the body at once (an idle one,
  // or a new one below the bound); false, with nothing kept, otherwise.
  bool run_at_once(std::function<void()> body);

  // Threads the pool holds now, idle or busy; of them, the idle ones.
  std::size_t threads() const;
  std::size_t idle_threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace app_lib::platform::thread
