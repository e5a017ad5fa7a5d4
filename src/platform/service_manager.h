// Whether one of the program's services runs, and its process id, as the
// system's service manager would tell it. A running service keeps a state
// file in the service's runtime folder with its process id and start time; a
// query believes it only while that very process lives and runs this same
// program (when the querying account may look at it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace app_lib::platform::service_manager {

// The process id of the running service of that name; nothing when it does
// not run (no state file, an unreadable one, a process that ended, or a process
// that runs another program).
std::optional<std::uint32_t> running_process_id(std::string_view service_name);

// Records the calling process as the running service of that name.
std::expected<void, IoError> mark_running(std::string_view service_name);
// Removes the record; nothing when there was none.
void mark_stopped(std::string_view service_name);

}  // namespace app_lib::platform::service_manager
