// The facts about the server's threat database that the desktop app shows:
// how many signatures it holds and when it was last updated successfully,
// refreshed five seconds after start and then hourly, and on demand.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/ipc.h"
#include "app/router.h"

namespace app_lib::threat_db {

inline constexpr std::string_view kStillStarting = "The app is still starting.";
inline constexpr std::chrono::seconds kFirstRefresh{5};
inline constexpr std::chrono::seconds kRefreshPeriod{3600};

// One refresh: asks the server and stores the count, its display text and the
// last-success text in the app state's facts; answers the count text.
std::expected<std::string, std::string> refresh_once(const App& app);

// The refresh loop on the app's task runtime: the first refresh after
// `first`, then one every `period`. A failure is logged ("Threat database
// facts not refreshed: {}") and the facts keep their values. The loop stops
// when the runtime stops.
void refresh_facts(std::shared_ptr<App> app, std::chrono::steady_clock::duration first = kFirstRefresh,
                   std::chrono::steady_clock::duration period = kRefreshPeriod);

// The command `update_definitions`: one refresh at once; answers the count
// text, or the refresh's error text unchanged.
ipc::Answer update_definitions(ipc::Invoke& call);

// Adds update_definitions.
void register_commands(CommandTable& table);

}  // namespace app_lib::threat_db
