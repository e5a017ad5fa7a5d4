// The step of the service's profile list that turns one account's entry into
// its profile folder: the stored path with "%SystemDrive%" (or
// "%systemdrive%") put in, and nothing for a path that still begins with a
// variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "protection_service/path_scope.h"

namespace app_lib::protection_service::host {

// The stored path with the system drive put in; none when a variable is left
// at its start. The drive is "C:" when none is given.
std::optional<std::string> expand_profile_path(std::string path,
                                               const std::optional<std::string>& system_drive);

// The entry `name` under the open profile list; none when it cannot be read.
std::optional<UserProfile> profile_folder_of(const platform::registry::Key& list, const std::string& name);

}  // namespace app_lib::protection_service::host
