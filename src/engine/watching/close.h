// Closing a not-so-safe program the watching page offers to close instead of
// removing: every process of its program file is ended, except those that are
// never ended (the system's first processes, this program itself, the system's
// own programs and this program's folder).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/session_processes.h"

namespace app_lib::engine::watching {

// Ends one process: true when it ended, false when it still runs, or the
// system's error text.
using EndOne = std::function<std::expected<bool, std::string>(std::uint32_t pid)>;

// Ends the processes in `running` whose program file is `path` (compared in
// lower case), each with `end` (by default asked to end and waited for 3 s).
// The sentence on success; the sentence saying how many parts still run when
// any was not ended.
std::expected<std::string, std::string> end_program_processes(std::string_view path, const std::string& title,
                                                              const std::vector<platform::processes::ProcessInfo>& running,
                                                              const EndOne& end = {});

}  // namespace app_lib::engine::watching
