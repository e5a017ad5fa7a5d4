// Named background threads that nobody joins.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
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

}  // namespace app_lib::platform::thread
