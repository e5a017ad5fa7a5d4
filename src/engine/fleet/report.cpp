/*
 * Assembles one fleet report from the database, the caller's inputs and two caches, and returns it
 * with a record of what it carried. report() starts the health reading on another thread, gets the
 * security checks meanwhile, then fills the body section by section. The check run and the Windows
 * Update summary live in FleetReportState behind locks, because they are slow to obtain and
 * outlast a single report. windows_update_summary refills its cache on a detached thread, so
 * report() uses what is cached and does not wait for that thread.
 */
#include "engine/fleet/report.h"

#include <future>
#include <thread>

#include "base/log.h"
#include "base/shared.h"
#include "engine/fleet/device_facts.h"
#include "engine/fleet/sections.h"
#include "engine/optimizer/checks.h"
#include "engine/security_checks/runner.h"
#include "engine/system_stats.h"
#include "engine/usage/fleet_locate.h"
#include "engine/usage/report_parts.h"
#include "store/db/quarantine.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;
using vulnerability::CheckStatus;
using vulnerability::SecurityCheck;
using vulnerability::SecurityChecks;

constexpr std::size_t kModuleRows = 20;
constexpr std::size_t kCheckRows = 50;
constexpr auto kFullRunAge = std::chrono::seconds(3'600);
constexpr auto kRecheckAge = std::chrono::seconds(600);

// Unknown leaves the switch for the last return, which also covers a value outside the
// enumeration.
std::string_view check_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
      return "pass";
    case CheckStatus::Warning:
      return "warning";
    case CheckStatus::Fail:
      return "fail";
    case CheckStatus::Unknown:
      break;
  }
  return "unknown";
}

// An empty `only` means every check, not none. A run_checks function in the inputs replaces the
// built-in list and its filtering entirely.
std::vector<SecurityCheck> run_security_checks(const ReportInputs& inputs, const std::vector<std::string>& only) {
  if (inputs.run_checks) return inputs.run_checks(only);
  auto list = vulnerability::check_list(inputs.check_folders);
  if (!only.empty()) {
    std::erase_if(list, [&](const vulnerability::CheckDefinition& d) {
      return std::find(only.begin(), only.end(), d.id) == only.end();
    });
  }
  return vulnerability::run_all(list);
}

// The security-check run the report uses, by the cache's rules: a full run
// once an hour, a re-check of the unknown rows at most every ten minutes.
SecurityChecks checks_for_report(const ReportInputs& inputs) {
  FleetReportState& state = *inputs.state;
  const auto now = SteadyClock::now();
  // The cache is copied out and the lock released at once, so the slow checks below run without
  // holding it. If the lock cannot be had, cached stays empty and a full run follows.
  std::optional<CheckCache> cached;
  if (auto cache = state.checks.lock()) cached = **cache;
  if (!cached || now - cached->full_run_at >= kFullRunAge) {
    std::vector<SecurityCheck> rows;
    try {
      rows = run_security_checks(inputs, {});
    } catch (...) {
      rows.clear();  // a run that ends without a result counts as a run without rows
    }
    // Both times are set, so the first re-check waits ten minutes after a full run. They hold the
    // moment before the run began, so its duration counts towards its age.
    CheckCache fresh{vulnerability::summarize(std::move(rows)), now, now};
    if (auto cache = state.checks.lock()) **cache = fresh;
    return fresh.run;
  }
  // With a full run at 10:00 that left unknown rows, a report at 10:10 re-checks only those, and
  // one at 11:00 runs everything again.
  if (cached->run.not_checked > 0 && now - cached->rechecked_at >= kRecheckAge) {
    std::vector<std::string> unknown;
    for (const auto& row : cached->run.checks)
      if (row.status == CheckStatus::Unknown) unknown.push_back(row.id);
    std::vector<SecurityCheck> again;
    try {
      again = run_security_checks(inputs, unknown);
    } catch (...) {
      again.clear();
    }
    const SecurityChecks merged = merge_check_results(cached->run, vulnerability::summarize(again));
    // The lock was released during the re-check, so the cache is tested for a value again. Only
    // rechecked_at moves, even after a failed attempt: re-checks do not put off the hourly full
    // run.
    if (auto cache = state.checks.lock(); cache && **cache) {
      (**cache)->run = merged;
      (**cache)->rechecked_at = now;
    }
    return merged;
  }
  return cached->run;
}

// Looks at up to five history rows and takes the first that is not still "checking"; nothing is
// returned if all of them are or the history cannot be read.
std::optional<std::string> last_scan_at(db::Database& db) {
  auto rows = sq::scan_history(db, 5);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.status != "checking") return text::first_chars(row.started_at, 40);
  }
  return std::nullopt;
}

Sharing sharing_of(usage_company::SharingState state) {
  switch (state) {
    case usage_company::SharingState::Shared:
      return Sharing::Shared;
    case usage_company::SharingState::NotTold:
      return Sharing::NotTold;
    case usage_company::SharingState::CompanyOff:
      break;
  }
  return Sharing::CompanyOff;
}

}  // namespace

std::vector<ReportModule> module_rows(const std::optional<engine::scanner::Overview>& protection) {
  std::vector<ReportModule> out;
  if (!protection) return out;
  for (const auto& m : protection->modules) {
    if (out.size() >= kModuleRows) break;
    out.push_back({text::first_chars(m.id, 40), text::first_chars(m.name, 80), m.status});
  }
  return out;
}

std::vector<ReportCheck> check_rows(const SecurityChecks& run) {
  std::vector<ReportCheck> out;
  for (const auto& row : run.checks) {
    if (out.size() >= kCheckRows) break;
    ReportCheck check;
    check.id = text::first_chars(row.id, 40);
    check.name = text::first_chars(row.name, 80);
    check.category = text::first_chars(row.category, 60);
    check.status = std::string(check_word(row.status));
    check.severity = report_severity(row.severity);
    if (!row.description.empty()) check.description = text::first_chars(row.description, 300);
    if (row.recommendation) check.recommendation = text::first_chars(*row.recommendation, 300);
    out.push_back(std::move(check));
  }
  return out;
}

// Only the rows of the re-check are passed on; the totals summarised from that partial run are not
// used.
SecurityChecks merge_check_results(const SecurityChecks& cached, const SecurityChecks& rechecked) {
  return vulnerability::merge_security_report(cached, rechecked.checks);
}

// Unsent threats move to the front and both groups keep their order: with A and C sent, A, B, C, D
// becomes B, D, A, C.
std::vector<ReportThreat> split_threats_by_sent(std::vector<ReportThreat> rows, const std::set<std::string>& sent) {
  std::stable_partition(rows.begin(), rows.end(), [&](const ReportThreat& row) { return !sent.contains(threat_key(row)); });
  return rows;
}

// Returns at once; the thread holds its own shared_ptr, so the state outlives the caller if need
// be. The refreshing flag is only cleared here, not set.
void windows_update_summary(const std::shared_ptr<FleetReportState>& state) {
  std::thread([state] {
    auto log = log::logger("app_lib::fleet");
    UpdatesCache summary;
    auto asked = std::async(std::launch::async, [] { return optimizer::windows_update_status(); });
    if (asked.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
      // The future of std::async blocks in its destructor until the task ends. Moving it to a
      // thread of its own keeps the 300-second limit real.
      log->warn("Windows Update gave no answer within 300 s");
      // The answer is left to finish by itself; the cache holds nothing new.
      std::thread([pending = std::move(asked)]() mutable { pending.wait(); }).detach();
    } else {
      try {
        const auto scan = asked.get();
        const auto status = optimizer::update_status_of(scan);
        log->info("Windows Update says: {}", status.status);
        // Only these texts give a trustworthy count, "3 updates available" for example. The
        // singular needs its own test, as it does not end in "updates available". For other texts
        // pending_known stays unset, so that a zero is not read as "no updates".
        if (status.status == "Up to date" || status.status == "1 update available" ||
            status.status.ends_with("updates available")) {
          summary.pending = static_cast<std::uint32_t>(status.pending_updates.size());
          summary.pending_known = true;
        }
        if (status.last_check != "Unknown") summary.last_check = text::first_chars(status.last_check, 40);
      } catch (const std::exception& e) {
        log->warn("Asking Windows Update failed: {}", e.what());
      }
    }
    // The time is also set after a timeout or a reported error, so an empty summary has an age
    // like any other.
    summary.taken_at = SteadyClock::now();
    if (auto cache = state->updates.lock()) **cache = summary;
    // Cleared after the summary is stored, so that whoever sees the flag down can already find the
    // result.
    state->updates_refreshing.store(false);
  }).detach();
}

// Needs a database and a state in the inputs, as both are dereferenced unchecked. The time is
// taken once, so that the sections judge ages against the same moment.
AssembledReport report(const ReportInputs& inputs) {
  db::Database& db = *inputs.db;
  const DateTime now = DateTime::now();
  AssembledReport out;
  FleetReport& body = out.body;

  if (inputs.stats) {
    body.stats = {inputs.stats->threats_blocked, inputs.stats->malware_detected, inputs.stats->scans_completed,
                  inputs.stats->files_monitored};
    // The number of scans in the history replaces the counter from the inputs; if it cannot be
    // read, the counter stays.
    if (auto count = sq::count_history_scans(db)) body.stats.scans_completed = *count;
  }
  auto health = std::async(std::launch::async, [state = inputs.state] { return health_for_report(*state, false); });
  const SecurityChecks checks = checks_for_report(inputs);
  try {
    // get() rethrows what the health thread threw; the report then goes out without health instead
    // of failing.
    body.health = health.get();
  } catch (...) {
    body.health.reset();
  }
  if (const auto updates = windows_update_cached(inputs.state)) {
    body.updates = {updates->pending, updates->last_check};
  }
  body.last_scan_at = last_scan_at(db);
  if (auto items = sq::quarantined_items(db)) body.quarantine_count = items->size();

  const auto sent = threats_sent(db);
  body.threats = threats_section(db, inputs.admits, sent, now);
  // Holds the threats sent earlier plus those in this report, and later limits which reviewed
  // alerts are looked up.
  std::set<std::string> keys = sent;
  for (const auto& row : body.threats) keys.insert(threat_key(row));
  body.file_states = file_states_section(db, inputs.admits, now);

  const OsFacts os = windows_name();
  body.os.name = os.name.value_or(std::string(kSystemShortName));
  body.os.version = os.build;
  body.os.smart_app_control = smart_app_control();
  auto programs = programs_section(db, now);
  body.programs_shared = programs.programs_shared;
  body.programs = std::move(programs.programs);
  out.carried.programs_digest = std::move(programs.digest);
  auto watching = watching_section(db, now);
  body.watching_shared = watching.watching_shared;
  body.watching = std::move(watching.watching);
  out.carried.watching_digest = std::move(watching.digest);
  const std::int64_t seconds = now.seconds;
  auto usage = usage_company::send(db, seconds, commands::usage::system_utc_offset(seconds));
  body.usage_state = sharing_of(usage.states.usage);
  body.location_state = sharing_of(usage.states.location);
  body.usage = std::move(usage.usage);
  out.carried.usage_marks = std::move(usage.marks);
  out.carried.action_results = action_results(db);
  // The field stays unset when there are no results, while `carried` keeps its own copy. Quick
  // fixes, web blocks and reviewed alerts follow the same pattern.
  if (!out.carried.action_results.empty()) body.action_results = out.carried.action_results;
  body.location = locate::location_for_report(db);
  out.carried.location = body.location;

  body.hostname = host_name();
  body.app.version = std::string(commands::system::app_version());
  body.app.install_source = std::string(install_source());
  if (inputs.protection) body.app.definitions = text::first_chars(inputs.protection->definition_version, 40);
  if (inputs.protection) {
    body.protection.status = text::first_chars(inputs.protection->overall_status, 20);
    body.protection.modules = module_rows(inputs.protection);
    // Has to follow the line above: the score is computed from the rows already cut to 20, so
    // modules beyond them do not count.
    body.protection.score = protection_score(body.protection.modules);
    body.protection.realtime = inputs.protection->real_time_protection;
    body.protection.alerts_to_review = inputs.protection->findings.alerts_to_review;
    body.protection.to_check = inputs.protection->findings.to_check;
  }
  body.protection.app_open = inputs.app_open;
  body.checks = check_rows(checks);
  // Added after check_rows applied its limit of 50, so the report can hold 51 check rows.
  if (auto software = software_updates_check(db)) body.checks.push_back(std::move(*software));
  // A run without rows sends no score at all, so a failed run is not shown as a number.
  if (!checks.checks.empty()) body.checks_score = std::min<std::uint32_t>(checks.score, 100);
  out.carried.quick_fixes = quick_fix_runs(db);
  if (!out.carried.quick_fixes.empty()) body.quick_fixes = out.carried.quick_fixes;
  out.carried.web_blocks = web_blocks(db);
  if (!out.carried.web_blocks.empty()) body.web_blocks = out.carried.web_blocks;
  out.carried.reviewed_alerts = reviewed_alerts(db, keys);
  if (!out.carried.reviewed_alerts.empty()) body.reviewed_alerts = out.carried.reviewed_alerts;
  body.web_protection = inputs.web_protection;
  body.network_cutoff = inputs.network_cutoff;
  out.carried.threats = body.threats;
  return out;
}

}  // namespace app_lib::fleet
