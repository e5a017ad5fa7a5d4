// The Windows memory tester at the next restart: whether the computer has it,
// whether it is in the boot sequence, and putting it there or taking it off,
// all through bcdedit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::engine::memory_diagnostic {

inline constexpr std::string_view kTester = "{b2721d73-1db4-4c62-bf78-c548a880142d}";
inline constexpr std::string_view kBootManager = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

// Runs bcdedit with the arguments: its output when it ran and ended with 0.
using Bcdedit = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;
std::optional<std::string> run_bcdedit(const std::vector<std::string>& args);

device_health::MemoryTest scheduled(bool may_schedule, const Bcdedit& bcdedit = run_bcdedit);
device_health::MemoryTest schedule(bool may_schedule, const Bcdedit& bcdedit = run_bcdedit);
device_health::MemoryTest cancel(bool may_schedule, const Bcdedit& bcdedit = run_bcdedit);

}  // namespace app_lib::engine::memory_diagnostic
