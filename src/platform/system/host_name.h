// This computer's own name, as the system reports it.
#pragma once

#include <optional>
#include <string>

namespace app_lib::platform::host_name {

// The computer's name; none when the system gives none. On this host the
// host name up to its first ".".
std::optional<std::string> computer_name();

}  // namespace app_lib::platform::host_name
