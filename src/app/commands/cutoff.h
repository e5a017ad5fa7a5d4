// The front end's network cut-off commands: `network_cutoff_status` (whether
// this computer is cut off, by whom and why, and the release-code tries left)
// and `release_network_cutoff` (passes the typed release code on). Both ask
// the protection service over the link; the app decides nothing itself.
#pragma once

#include <expected>
#include <string>

#include "app/commands/settings.h"
#include "app/router.h"

namespace app_lib::commands::cutoff {

inline constexpr std::size_t kMostCodeBytes = 64;
inline constexpr std::string_view kNotACode =
    "That is not a release code. It has 12 letters and numbers, like B3XN-8JLC-2HVF.";
inline constexpr std::string_view kServiceNotRunning =
    "Corvantis's background service is not running, so the code cannot be checked here. Restart the "
    "computer, then try again.";

// The status object; {"on": false} without a link that is up or when the
// service does not answer.
json::Value status(settings::ProtectionLink* link);

// The service's answer to the code, or the sentence for the person.
std::expected<std::string, std::string> release(settings::ProtectionLink* link, const std::string& code);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::cutoff
