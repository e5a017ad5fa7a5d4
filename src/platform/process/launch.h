// Starting a program that the caller does not wait for: it is started directly
// (no shell) and reaped on a thread of its own when it ends, so it is never
// stopped and never left behind as a zombie.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/process/process.h"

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

// Ends this process at once with `code`, once everything that must outlast it
// has been written: standard output and error are flushed (and in a build
// with the leak checker its check runs, as at a normal end), but no exit
// handler runs and nothing static is destroyed. Threads of the process may
// still be at work then, and what they use must stay: the libraries' exit
// handlers (OpenSSL's clean-up among them) would take it from under them.
[[noreturn]] void end_now(int code);

}  // namespace app_lib::platform::launch

namespace app_lib::platform::launch {

// As start_and_let_run, giving the started program's process id. With a
// `scope` name, where the service manager runs, the program is started in a
// unit of that name of its own (so that stopping or restarting the service
// that started it does not end it); its process id is the same.
std::expected<std::uint32_t, std::string> start_and_let_run_in(const ProcessCommand& command,
                                                               const std::string& scope);

}  // namespace app_lib::platform::launch
