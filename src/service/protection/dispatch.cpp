/*
 * Takes a pipe request from the administrator gate to one reply: dispatch_request runs the gate,
 * builds the caller's path scope, lets handle_request pick a handler, and turns a refusal or a
 * standard exception into a refused reply. The frame's own kinds go to handle_scan_request and
 * then handle_tool_request; other kinds are looked up by op word in the shared DispatchParts.
 * After a request of a changing kind that passed the gate comes the after-change step. hooks_of
 * and unserved_of read the same parts to tell which ops and hooks are left without an answer.
 */
#include "service/protection/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "net/pipe/link.h"
#include "service/protection/requests_util.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::protection_service {
namespace {

// The one-time requests that move a user's app data into the service. The
// company enrolment's hand-over is not among them: an app that joined while
// the service was down, after its move, hands that enrolment over too.
constexpr std::array<std::string_view, 6> kMoveAcrossOps{"import_quarantine", "import_threats", "import_scans",
                                                         "import_schedule",   "import_stats",   "import_done"};

using RequestKinds = decltype(Request::value);

// The op word of a request kind, read from its place among the request's
// alternatives.
template <class Op, std::size_t I = 0>
constexpr std::string_view op_word() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, RequestKinds>, Op>)
    return kOpWords[I];
  else
    return op_word<Op, I + 1>();
}

template <class... Ops>
constexpr std::array<std::string_view, sizeof...(Ops)> op_words() {
  return {op_word<Ops>()...};
}

// The requests the frame answers itself: the approval, the status, scan,
// finding, quarantine and exclusion requests, and the module switch, rules,
// cache, USB, gaming mode, DNS and schedule requests. Every other request goes
// to the handler the host added for its op word.
constexpr auto kFrameOps =
    op_words<ops::Approve, ops::Status, ops::QuarantineList, ops::Findings, ops::Detections, ops::Reviews,
             ops::ThreatLog, ops::ScanHistory, ops::AppStats, ops::ModuleAlerts, ops::Exclusions,
             ops::QuarantineRestore, ops::QuarantineDelete, ops::QuarantineHolds, ops::ScanStart, ops::ScanCustom,
             ops::ScanRecheck, ops::ScanProgress, ops::ScanPause, ops::ScanResume, ops::ScanCancel,
             ops::ReportedQuarantine, ops::ReportedTrust, ops::ReportedExclude, ops::ExcludeFolder,
             ops::RemoveExclusion, ops::Module, ops::RuleCount, ops::ReloadRules, ops::CacheSize, ops::ClearCache,
             ops::UsbTrustedDrives, ops::UsbTrust, ops::UsbDistrust, ops::GamingMode, ops::FlushDns,
             ops::ScheduleGet, ops::ScheduleSet>();

bool dispatch_listed(std::span<const std::string_view> list, std::string_view op) {
  return std::find(list.begin(), list.end(), op) != list.end();
}

std::vector<host::UserProfile> dispatch_profiles(const DispatchParts& parts) {
  if (!parts.profiles) return {};
  return parts.profiles();
}

// Reads the setting from the database on each call and keeps no copy, so a SID added by one
// request counts from the next one on.
bool already_moved(DispatchParts& parts, std::string_view sid) {
  const auto moved = db::sqlite::read_string_list(*parts.database, kMovedAcrossKey);
  return std::find(moved.begin(), moved.end(), sid) != moved.end();
}

// The count goes up before the hook is looked at, so it moves even when the host set no hook or
// the hook throws. A standard exception from the hook ends here as a warning, since the handler
// has already run and its reply must still go back.
void after_change(DispatchParts& parts) {
  parts.change_counter->fetch_add(1);
  if (!parts.after_change) return;
  try {
    parts.after_change();
  } catch (const std::exception& e) {
    spdlog::warn("The service could not pass on a change: {}", e.what());
  }
}

}  // namespace

bool is_change_request(const Request& request) {
  // The same kinds after which the app's link asks for the status again.
  return link::changes_status(request);
}

namespace host {

Handled handle_request(DispatchParts& parts, const Request& request, const Caller& caller,
                       const PathScope& scope, std::chrono::steady_clock::time_point now) {
  // Answered ahead of the database check, so an approval can be left while there is no database.
  if (const auto* approve = std::get_if<ops::Approve>(&request.value)) {
    parts.approvals.add(approve->digest, caller.session, now);
    return Reply::done();
  }
  // Has to come before already_moved, which dereferences the database.
  if (!parts.database) return std::unexpected(missing_part("database"));
  const std::string_view op = request_op_name(request);
  // The op word is tested first, so only the one-time imports cost a settings read. Once a SID is
  // listed, a further import_quarantine from it is refused here and does not reach its handler.
  if (dispatch_listed(kMoveAcrossOps, op) && already_moved(parts, caller.user_sid))
    return std::unexpected(std::string(kAlreadyMoved));
  if (dispatch_listed(kFrameOps, op)) {
    // Each of the two groups may give no answer, and the second is asked only when the first gave
    // none. If both give none, control falls through to the refusal at the end.
    if (auto answer = handle_scan_request(parts, request, caller, scope)) return std::move(*answer);
    if (auto answer = handle_tool_request(parts, request, caller, scope)) return std::move(*answer);
  } else if (auto more = parts.more_handlers.find(op); more != parts.more_handlers.end() && more->second) {
    // An op word whose handler is empty counts as having none and gets the refusal below, because
    // calling an empty std::function would throw.
    return more->second(request, caller, scope);
  }
  return std::unexpected(fmt::format("The protection service does not answer {} requests.", op));
}

}  // namespace host

Reply dispatch_request(DispatchParts& parts, const Request& request, const Caller& caller,
                       std::chrono::steady_clock::time_point now) {
  // A reply from the gate ends the request here: no scope is built, no handler runs and no change
  // is counted.
  if (auto stopped = pipe::admin_gate(request, caller, parts.approvals, now)) return std::move(*stopped);
  auto scope = host::PathScope::for_caller(dispatch_profiles(parts), caller.user_sid, caller.is_admin);
  // The viewer must be filled in before the handler is called, as handlers receive the scope as
  // const.
  if (!caller.is_admin && parts.person_of) scope.viewer = parts.person_of(caller);
  Handled answer = std::unexpected(std::string());
  try {
    answer = host::handle_request(parts, request, caller, scope, now);
  } catch (const std::exception& e) {
    // The exception's own text becomes the refusal, so control stays in this function and the
    // after-change step below still runs.
    answer = std::unexpected(std::string(e.what()));
  }
  // Goes by the kind alone, even after a refusal or an exception, since a handler can fail after
  // it has already stored part of its change.
  if (is_change_request(request)) after_change(parts);
  // The pipe writes the refusal to the log, once, with the caller it refuses.
  if (!answer) return Reply(reply::Refused{std::move(answer.error())});
  return std::move(*answer);
}

Unserved unserved_of(const DispatchParts& parts) {
  Unserved left;
  for (const std::string_view op : kOpWords) {
    if (dispatch_listed(kFrameOps, op)) continue;
    const auto more = parts.more_handlers.find(op);
    if (more == parts.more_handlers.end() || !more->second) left.ops.emplace_back(op);
  }
  // An unset flush_dns is left out, because its empty form is the system's own flush; an unset
  // switch_module is named.
  for (const WiredHook& hook : hooks_of(parts))
    if (!hook.set && !hook.system_when_empty) left.hooks.push_back(hook.name);
  return left;
}

std::vector<WiredHook> hooks_of(const DispatchParts& parts) {
  // A third value of true marks a hook whose empty form is the system's own action; where it is
  // left out it is false. The state counts as set only when its scan and stats parts are there
  // too.
  std::vector<WiredHook> hooks{
      {"database", parts.database != nullptr},
      {"state", parts.state && parts.state->scan && parts.state->stats},
      {"vault", parts.vault != nullptr},
      {"rules", parts.rules != nullptr},
      {"cache", parts.cache != nullptr},
      {"model", parts.model != nullptr},
      {"api", parts.api != nullptr},
      {"scan_owner", parts.scan_owner != nullptr},
      {"profiles", static_cast<bool>(parts.profiles)},
      {"session_scan_folders", static_cast<bool>(parts.session_scan_folders)},
      {"status", static_cast<bool>(parts.status)},
      {"switch_module", static_cast<bool>(parts.switch_module)},
      {"restore_writer", static_cast<bool>(parts.restore_writer)},
      {"person_of", static_cast<bool>(parts.person_of)},
      {"flush_dns", static_cast<bool>(parts.flush_dns), true},
      {"clock", static_cast<bool>(parts.clock), true},
      {"zone", static_cast<bool>(parts.zone), true},
      {"change_counter", parts.change_counter != nullptr},
      {"after_change", static_cast<bool>(parts.after_change)},
  };
  hooks.insert(hooks.end(), parts.family_hooks.begin(), parts.family_hooks.end());
  return hooks;
}

// The returned function shares ownership of the parts, so they live as long as any copy of it. The
// time is read afresh for each request through dispatch_request's default argument.
Dispatcher make_request_dispatcher(std::shared_ptr<DispatchParts> parts) {
  return [parts = std::move(parts)](const Request& request, const Caller& caller) {
    return dispatch_request(*parts, request, caller);
  };
}

}  // namespace app_lib::protection_service
