// Program entry: builds the application context on a thread with an 8 MiB
// stack, then chooses the role of this process from its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/program_start.h"

namespace app_lib::entry {

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;
inline constexpr int kExitFailure = 101;

// Runs the process: the exit code of the role that took it. Files and
// folders the process makes are private to its account, and the log is
// written out before the process ends.
int run(std::vector<std::string> args);
// The version `--version` and `--help` show: a program that carries the
// published test key says so ("0.4.18+testkey (a test build: ...)").
std::string shown_version();
// What `--help` prints: how the program is started and each of its switches.
std::string usage_text(std::string_view product);
// The role's part of run().
int run_role(std::vector<std::string> args);

}  // namespace app_lib::entry
