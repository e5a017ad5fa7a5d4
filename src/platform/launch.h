// Starting a program that the caller does not wait for: it is started directly
// (no shell) and reaped on a thread of its own when it ends, so it is never
// stopped and never left behind as a zombie.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/process.h"

namespace app_lib::platform::launch {

// The system's error text when the program cannot be started.
std::expected<void, std::string> start_and_let_run(const ProcessCommand& command);

// Whether the running account has the powers of an administrator (here: root).
bool running_elevated();

}  // namespace app_lib::platform::launch

namespace app_lib::platform::launch {

// Replaces this process with a new start of the program with these arguments
// (the first being the program path); only returns with the error text.
std::string restart_self(const std::vector<std::string>& args);

}  // namespace app_lib::platform::launch
