// The company console's two cut-off actions as the fleet client runs them:
// "cutoff" with its details, and "release". Each answers the outcome text the
// console is sent back (a success or a refusal, both sentences).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cutoff/engine.h"

namespace app_lib::network_cutoff {

inline constexpr std::string_view kNoServiceHere =
    "Not done: only Corvantis's background service can cut this laptop off the network, and it is not "
    "running "
    "here.";
inline constexpr std::string_view kNoReleaseCode = "Not cut off: the console sent no release code with it.";

// The console's cut-off action with this id; `engine` is none outside the
// protection service.
std::expected<std::string, std::string> console_cut_off(CutoffEngine* engine, std::string_view action_id,
                                                        const std::optional<Details>& details, DateTime now);

// The console's release action.
std::expected<std::string, std::string> console_release(CutoffEngine* engine, DateTime now);

}  // namespace app_lib::network_cutoff
