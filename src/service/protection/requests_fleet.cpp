/*
 * Answers the company enrolment requests and takes in what each person hands over for the company.
 * install wraps every handler in a check that the database is open, which is why the handlers use
 * fleet.database without testing it. Handlers that change something for the caller mostly wake the
 * company report and answer with a status that fleet_status_for builds afresh, so the app sees the
 * result at once. The functions in FleetRequests may be unset and are tested before each call.
 */
#include "service/protection/requests_fleet.h"

#include <algorithm>

#include "base/log.h"
#include "base/records/console.h"
#include "base/records/record.h"
#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/programs.h"
#include "engine/usage/report_parts.h"
#include "engine/usage/sharing.h"
#include "engine/watching/company.h"
#include "service/protection/host_dispatch.h"
#include "service/protection/path_scope.h"
#include "store/db/database.h"
#include "store/db/quick_fix_runs.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::host {
// Named, not unnamed: the unity build puts this file beside the other request
// families.
namespace fleet_requests_detail {

namespace sq = db::sqlite;

// Setting that lists SIDs of accounts that joined; usage_told and keep_quick_fix store nothing for
// a caller who is not on it.
constexpr std::string_view kJoinedBy = "fleet_joined_by";
constexpr std::string_view kConsoleChanges = "fleet_console_changes";

auto fleet_requests_log() {
  return log::logger("app_lib::protection_service::fleet");
}

// Letter case does not matter, so "S-1-5-18" and "s-1-5-18" are the same person.
bool same_person_sid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::equal_ignoring_ascii_case(a, b);
}

void wake(const FleetRequests& fleet) {
  if (fleet.wake_report) fleet.wake_report();
}

bool listed(db::Database& database, std::string_view key, const std::string& sid) {
  const auto list = sq::read_string_list(database, key);
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return same_person_sid(s, sid); });
}

// Records whether the caller shares the installed programs; stopping
// empties their list and the sent mark, and the next report goes soon.
void share_programs(const FleetRequests& fleet, const std::string& sid, bool share) {
  fleet::programs_sharing(*fleet.database, sid, share);
  // Agreeing wakes nothing here; the report is woken once fleet_programs brings a list that is
  // kept.
  if (!share) wake(fleet);
}

Handled status_answer(const FleetRequests& fleet, const Caller& caller) {
  return Reply::data(codec::to_value(fleet_status_for(fleet, caller.user_sid)));
}

using FleetHandler = std::function<Handled(const FleetRequests&, const Request&, const Caller&)>;

// Gives a handler of one request type the common FleetHandler shape, with an error when the
// request holds another type. Op has to be named at the call, because it cannot be deduced from a
// plain function or a lambda.
template <class Op>
FleetHandler with_op(std::function<Handled(const FleetRequests&, const Op&, const Caller&)> body) {
  return [body = std::move(body)](const FleetRequests& fleet, const Request& request, const Caller& caller) -> Handled {
    const auto* op = std::get_if<Op>(&request.value);
    if (!op) return std::unexpected(not_served_text(request));
    return body(fleet, *op, caller);
  };
}

Handled enroll(const FleetRequests& fleet, const ops::FleetEnroll& op, const Caller& caller) {
  if (!fleet.enroll) return std::unexpected(std::string("the service's fleet client is not running"));
  // Enrolment comes first, so a key that fails leaves nothing recorded for the person.
  if (auto joined = fleet.enroll(op.key); !joined) return std::unexpected(joined.error());
  auto& database = *fleet.database;
  // Only logged, because the computer has already joined by now. While the account is not on the
  // list, its quick fixes are answered with false.
  if (!fleet::add_joined_by(database, caller.user_sid))
    fleet_requests_log()->warn("{} was not kept for the account that joined", kJoinedBy);
  // The installed programs are not shared until the person agrees (the
  // sharing request); the notices shown while joining are.
  engine::watching::company::watching_told(database, caller.user_sid);
  usage_company::mark_told(database, caller.user_sid);
  wake(fleet);
  return status_answer(fleet, caller);
}

Handled leave(const FleetRequests& fleet, const Caller& caller) {
  // Has to come before the leave call, which clears the enrolment. An unset cut_off counts as no
  // cut-off.
  if (fleet.cut_off && fleet.cut_off()) return std::unexpected(std::string(kCutOffCannotLeave));
  if (fleet.leave) fleet.leave();
  return status_answer(fleet, caller);
}

Handled console_changes(const FleetRequests& fleet) {
  std::vector<fleet::ConsoleChange> changes;
  // A failed read, a missing row, an empty text and one that does not parse all end in an empty
  // list, so the app gets a list and not an error.
  if (auto stored = sq::get_setting(*fleet.database, kConsoleChanges); stored && *stored && !(*stored)->empty()) {
    if (auto read = codec::from_text<std::vector<fleet::ConsoleChange>>(**stored)) changes = std::move(*read);
  }
  return Reply::data(codec::to_value(changes));
}

Handled keep_programs(const FleetRequests& fleet, const ops::FleetPrograms& op, const Caller& caller) {
  // The qualifier picks the engine's function over this one of the same name. The parameter called
  // fleet does not get in the way, since only namespaces and types are looked up before "::". The
  // caller gets the same reply whether or not the list was kept.
  if (fleet::keep_programs(*fleet.database, caller.user_sid, op.programs)) wake(fleet);
  return Reply::done();
}

Handled keep_usage(const FleetRequests& fleet, const ops::FleetUsage& op, const Caller& caller) {
  // Read once, so that the time and the UTC offset belong to the same moment even when the clock
  // changes between summer and winter time.
  const auto now = commands::usage::system_now();
  const bool kept =
      usage_company::keep(*fleet.database, caller.user_sid, op.usage, now, commands::usage::system_utc_offset(now));
  if (kept) wake(fleet);
  return Reply::data(json::Value(kept));
}

Handled usage_told(const FleetRequests& fleet, const Caller& caller) {
  // For a caller who is not on the list nothing is marked or sent, and the unchanged status is the
  // answer rather than an error.
  if (listed(*fleet.database, kJoinedBy, caller.user_sid)) {
    usage_company::mark_told(*fleet.database, caller.user_sid);
    wake(fleet);
  }
  return status_answer(fleet, caller);
}

Handled keep_quick_fix(const FleetRequests& fleet, const ops::FleetQuickFix& op, const Caller& caller) {
  // The run is judged before the person: a run that is not accepted is an error for everybody,
  // while an accepted one from a caller who did not join is answered with false.
  auto run = sq::quick_fix_run_accept(op.run);
  if (!run) return std::unexpected(std::string(kNotAQuickFixRun));
  if (!listed(*fleet.database, kJoinedBy, caller.user_sid)) return Reply::data(json::Value(false));
  if (fleet.account_name) {
    // Only the user's own name, without the computer or domain before it.
    if (auto account = fleet.account_name(caller.user_sid)) {
      const auto slash = account->rfind('\\');
      run->windows_user = slash == std::string::npos ? *account : account->substr(slash + 1);
    }
  }
  const bool enrolled = fleet.enrolled && fleet.enrolled();
  return Reply::data(json::Value(sq::fleet_quick_fixes_record(*fleet.database, *run, enrolled)));
}

void install(DispatchParts& parts, const std::shared_ptr<FleetRequests>& fleet) {
  const std::vector<std::pair<std::string, FleetHandler>> handlers = {
      {"fleet_status", [](const FleetRequests& f, const Request&, const Caller& c) { return status_answer(f, c); }},
      {"fleet_enroll", with_op<ops::FleetEnroll>(enroll)},
      {"fleet_leave", [](const FleetRequests& f, const Request&, const Caller& c) { return leave(f, c); }},
      {"fleet_report_now",
       [](const FleetRequests& f, const Request&, const Caller&) -> Handled {
         // The reply says only that the wake was asked for, not that a report went out.
         wake(f);
         return Reply::done();
       }},
      {"console_changes", [](const FleetRequests& f, const Request&, const Caller&) { return console_changes(f); }},
      {"fleet_share_programs", with_op<ops::FleetSharePrograms>([](const FleetRequests& f,
                                                                   const ops::FleetSharePrograms& op,
                                                                   const Caller& c) -> Handled {
         share_programs(f, c.user_sid, op.share);
         return status_answer(f, c);
       })},
      {"fleet_programs", with_op<ops::FleetPrograms>(keep_programs)},
      {"fleet_watching_told",
       [](const FleetRequests& f, const Request&, const Caller& c) {
         engine::watching::company::watching_told(*f.database, c.user_sid);
         return status_answer(f, c);
       }},
      {"fleet_usage", with_op<ops::FleetUsage>(keep_usage)},
      {"fleet_usage_told", [](const FleetRequests& f, const Request&, const Caller& c) { return usage_told(f, c); }},
      {"fleet_quick_fix", with_op<ops::FleetQuickFix>(keep_quick_fix)},
  };
  for (const auto& [op, handler] : handlers) {
    // Each closure copies its handler, because the local list ends with this function, and shares
    // ownership of fleet.
    parts.more_handlers[op] = [fleet, handler](const Request& request, const Caller& caller,
                                               const PathScope&) -> Handled {
      // Applies to every fleet request, even to those that do not touch the database themselves,
      // such as fleet_report_now.
      if (!fleet || !fleet->database) return std::unexpected(std::string("the service's database is not open"));
      return handler(*fleet, request, caller);
    };
  }
}

}  // namespace fleet_requests_detail

// The web line goes in before the watching and usage texts are added, so its place depends only on
// the lines base_status gave.
fleet::FleetStatus fleet_status_for(const FleetRequests& fleet, const std::string& sid) {
  fleet::FleetStatus status = fleet.base_status ? fleet.base_status(sid) : fleet::FleetStatus{};
  if (fleet.web_on && fleet.web_on()) {
    // Before the usage and location lines, which end the list.
    const auto usage = std::find_if(status.shared.begin(), status.shared.end(), [](const std::string& line) {
      return line.starts_with("Usage") || line.starts_with("Where this computer is");
    });
    // With the lines "Programs" and "Usage hours" the search stops at the second, and the web line
    // goes between them. When no line matches, the search gives the end and the line is appended.
    status.shared.insert(usage, std::string(kWebSharedLine));
  }
  // Tested here as well, because this function can be called without going through the handlers'
  // own check.
  if (fleet.database) {
    engine::watching::company::watching_consent_text(status, *fleet.database, sid);
    usage_company::sharing_notice(status, *fleet.database, sid);
  }
  return status;
}

void add_fleet_handlers(DispatchParts& parts, std::shared_ptr<FleetRequests> fleet) {
  fleet_requests_detail::install(parts, fleet);
}

}  // namespace app_lib::protection_service::host
