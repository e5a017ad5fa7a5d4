// Two per-item steps of the service's lists of the people who use the
// computer: one account's profile-list entry turned into its profile folder
// (the stored path with "%SystemDrive%" or "%systemdrive%" put in, nothing for
// a path that still begins with a variable), and one session turned into the
// security identifier of the person signed in to it. Each answers nothing
// instead of failing, so the lists leave out what cannot be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "service/protection/host_sessions.h"
#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

// The stored path with the system drive put in; none when a variable is left
// at its start. The drive is "C:" when none is given.
std::optional<std::string> expand_profile_path(std::string path,
                                               const std::optional<std::string>& system_drive);

// The entry `name` under the open profile list; none when it cannot be read.
std::optional<UserProfile> profile_folder_of(const platform::registry::Key& list, const std::string& name);

// The person signed in to the session; none for a session without one.
std::optional<SignedInSession> session_user_sid(std::uint32_t session);
// The answers for every session of the computer, in the order of their ids.
std::vector<SignedInSession> session_user_sids();

}  // namespace app_lib::protection_service::host
