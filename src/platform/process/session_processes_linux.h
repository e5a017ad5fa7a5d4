// What the Linux implementations of the platform layer read of a process
// through its folder of the process table, once they hold that folder open.
#pragma once

#include <cstdint>
#include <optional>

namespace app_lib::platform::processes {

// The kernel's login session of the process whose /proc folder is open as
// `process_folder`, as `kernel_session` reads it by the process's id: read
// through the open folder, it belongs to the process that folder was opened
// for, and no path is looked up again.
std::optional<std::uint32_t> kernel_session_at(int process_folder);

// The login user id of the same process (its loginuid file): the account that
// signed in to the process's login session, root's 0 included; none where it
// is not set.
std::optional<std::uint32_t> login_uid_at(int process_folder);

}  // namespace app_lib::platform::processes
