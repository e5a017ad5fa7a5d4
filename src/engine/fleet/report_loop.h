// The fleet report cycle, one implementation run by both processes on a thread
// of its own ("fleet-report"): wait (the interval the console set, the
// report-now signal or a new alert), assemble, send, and on the console's
// acknowledgement keep its values, mark what was sent, keep the company's
// decisions and hand new orders to a worker whose results go with the next
// report. The desktop app stands aside while the protection service runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/console_answers.h"
#include "engine/cutoff/console_actions.h"
#include "engine/fleet/actions.h"
#include "engine/fleet/report.h"
#include "engine/fleet/report_state.h"

namespace app_lib::api {
class ApiClient;
}
namespace app_lib::db {
class Database;
}

namespace app_lib::fleet {

inline constexpr std::string_view kGoneLastError = "This computer was removed from the organisation, or left it.";

// The waits of the cycle. Every wait is divided by the pace (1 to 60, from
// CORVANTIS_FLEET_PACE; 1 when unset), which can only shorten them.
struct ReportTimings {
  std::chrono::milliseconds first{20'000};
  std::chrono::milliseconds retry{300'000};  // after a failure, not enrolled or standing aside
  std::chrono::milliseconds shortest{60'000};
  std::chrono::milliseconds longest{3'600'000};
  static ReportTimings paced();  // the above divided by the environment's pace
  static ReportTimings divided(unsigned pace);
};

// The console's interval bounded to the timings' shortest and longest wait.
std::chrono::milliseconds bounded_interval(std::uint64_t seconds, const ReportTimings& timings = {});

// What the process adds to the shared cycle. Every hook may be left empty.
struct ReportHooks {
  // The desktop app: the service runs, so it reports and this cycle waits.
  std::function<bool()> stands_aside;
  // The report's inputs; none: nothing is sent this time round.
  std::function<std::optional<ReportInputs>()> inputs;
  // The context the console's orders run in; none: each new order gets a
  // failed result ("the app was not ready") instead of being dropped.
  std::function<std::optional<fleet_actions::ActionContext>()> action_context;
  // Before the report is assembled (the service reads its threat database facts).
  std::function<void(ReportInputs&)> before_pass;
  // With each acknowledgement (the service keeps the company's decisions).
  std::function<void(const ReportAck&)> after_ack;
  // After each pass that sent or tried to send (the service's cut-off step).
  std::function<void(const network_cutoff::ReportPass&)> after_pass;
  // A line for the process's own log (the service's log file).
  std::function<void(std::string_view)> log_line;
};

// One pass of the cycle; gives how long to wait before the next.
std::chrono::milliseconds run_pass(const std::shared_ptr<FleetReportState>& state, db::Database& db,
                                   const api::ApiClient& client, const ReportHooks& hooks,
                                   const ReportTimings& timings);

// Runs the cycle until `stopping` is set (then raise the report-now signal or
// call `wake_for_stop` to end the wait). At start, every order a previous run
// left unfinished gets its failed result.
void run_report_loop(std::shared_ptr<FleetReportState> state, db::Database& db, const api::ApiClient& client,
                     ReportHooks hooks, const std::atomic<bool>& stopping,
                     ReportTimings timings = ReportTimings::paced());

}  // namespace app_lib::fleet
