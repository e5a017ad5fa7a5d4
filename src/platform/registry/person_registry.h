// The registry as it stands for one person named by their security
// identifier: the computer's hives, with that person's own hive as the current
// user's (HKEY_USERS\<sid> on Windows). On this system a person's identifier is
// "S-1-22-1-{uid}" (the older "S-1-5-21-0-0-0-{uid}" is still taken) and their
// hive lies with their own folders.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace app_lib::platform::registry {

// Fails with the system's text when the SID names no account here.
std::expected<Registry, std::string> for_person(std::string_view sid);

}  // namespace app_lib::platform::registry
