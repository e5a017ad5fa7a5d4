// The desktop app's own company report: while the protection service does not
// run, the app reports to the company's console itself with the one report
// cycle both processes share, and carries out the console's orders with what
// the app has (its scans, its vault, locating through the person's session).
// While the service runs, the app's cycle stands aside (the service holds the
// enrolment then) and looks again every retry wait, so that it reports again
// once the service is gone. A new alert recorded in the app's database has the
// report go out soon.
#pragma once

#include <memory>
#include <optional>

#include "engine/fleet/report_loop.h"

namespace app_lib {
class App;
}

namespace app_lib::fleet_client {

// What the app's cycle adds to the shared one: it stands aside while the link
// says the service runs, reports the app's protection status and counters,
// and runs orders in the app's context.
fleet::ReportHooks app_hooks(const std::weak_ptr<App>& app);

// The report's inputs from the app; none while its database or report state
// is not set up.
std::optional<fleet::ReportInputs> app_inputs(App& app);

// The context the console's orders run in; none while the app's parts are not
// set up.
std::optional<fleet_actions::ActionContext> app_action_context(App& app);

// Registers the app's report state (the managed object the fleet commands
// raise) when it is not there yet, and starts the report cycle and the
// forwarding of the database's new-alert signal, each on its thread and once
// per app; both end when the app ends.
void start(const std::shared_ptr<App>& app, fleet::ReportTimings timings = fleet::ReportTimings::paced());

}  // namespace app_lib::fleet_client
