// Named background threads that nobody joins, and pools of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace app_lib::platform::thread {

// Starts `body` on a new thread that carries `name` (the system keeps at most
// the first 15 bytes) and is never joined. The error is the reason the thread
// could not be created; the body has not run then.
std::expected<void, IoError> spawn_detached(std::string name, std::function<void()> body);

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
