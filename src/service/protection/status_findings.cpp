/*
 * Counts the findings a caller may see and answers status requests from a table of counts held in
 * the host. A status looks up its caller's key in that table under the cache's mutex, may wait
 * there for the background reader, and otherwise reads through the host's own callback and stores
 * the result. The full count takes the findings and threat-log rows visible to one owner, drops
 * those outside the path scope, and counts what is left. Administrators are given no owner, which
 * lifts the limit on rows.
 */
#include "service/protection/status_findings.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "net/error_report/sources.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"
#include "service/protection/requests_util.h"
#include "store/db/classify.h"
#include "store/db/database.h"
#include "store/db/findings.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::host {
namespace status_findings_parts {

// Raises exactly one counter per call, so the seven counters add up to the total when each finding
// is passed once. A new state needs its own branch here, or it is counted as gone.
void count_state(db::FindingSummary& summary, const std::string& state) {
  if (state == "quarantined")
    ++summary.quarantined;
  else if (state == "needs_action")
    ++summary.needs_action;
  else if (state == "marked_safe")
    ++summary.marked_safe;
  else if (state == "restored")
    ++summary.restored;
  else if (state == "cleared")
    ++summary.cleared;
  else if (state == "blocked_by_windows")
    ++summary.blocked_by_windows;
  else
    ++summary.gone;
}

}  // namespace status_findings_parts

// The administrator flag is part of the key because the same SID sees different rows with and
// without it.
FindingsKey findings_key(const Caller& caller) {
  return {caller.user_sid, caller.is_admin};
}

std::optional<std::string> row_owner(const FindingsKey& key) {
  if (key.is_admin) return std::nullopt;
  return key.sid;
}

std::optional<std::string> row_owner(const Caller& caller) {
  return row_owner(findings_key(caller));
}

bool sees_row(const Caller& caller, const std::optional<std::string>& owner) {
  if (caller.is_admin || !owner) return true;
  return owner->size() == caller.user_sid.size() && text::equal_ignoring_ascii_case(*owner, caller.user_sid);
}

std::expected<db::FindingSummary, std::string> read_finding_summary(
    db::Database& database, const PathScope& scope, const std::optional<std::string>& visible_to) {
  auto all = db::sqlite::findings(database, visible_to);
  if (!all) return std::unexpected(all.error().display());
  // Filtering comes before any counting, so the total, the state counts and the review counts
  // below all rest on the same findings.
  auto findings = keep_in_scope(std::move(*all), scope, [](const db::Finding& f) { return f.path; });
  db::FindingSummary summary;
  for (const auto& finding : findings) {
    ++summary.total;
    status_findings_parts::count_state(summary, finding.state);
  }
  auto [reviewed, waiting] = db::sqlite::review_state(database);
  auto rows = db::sqlite::threat_log_query(database, db::sqlite::ThreatFilter::All, kMostListed, visible_to);
  if (!rows) return std::unexpected(rows.error().display());
  auto more = db::sqlite::threats_by_short_id(database, *rows, waiting, visible_to);
  if (!more) return std::unexpected(more.error().display());
  rows->insert(rows->end(), more->begin(), more->end());
  // The scope is applied after the two row sets are joined, so rows fetched by short id are held
  // to it as well.
  auto kept = keep_in_scope(std::move(*rows), scope, [](const db::ThreatLogEntry& r) { return r.path; });
  const auto [alerts, checks] =
      db::sqlite::count_review_kinds(kept, findings, reviewed, waiting,
                                     db::sqlite::last_full_scan_at(database, visible_to), DateTime::now());
  summary.alerts_to_review = alerts;
  summary.to_check = checks;
  return summary;
}

std::optional<bool> module_enabled(db::Database* database, std::string_view id) {
  if (!database) return std::nullopt;
  auto stored = db::sqlite::get_setting(*database, fmt::format("module.{}.enabled", id));
  if (!stored) return std::nullopt;
  // A setting that was never stored reads as on, and the match is exact: "False" or "0" also
  // leaves the module on.
  return !(*stored && **stored == "false");
}

db::FindingSummary status_findings(ProtectionHost& host, const PathScope& scope, const Caller& caller) {
  const FindingsKey key = findings_key(caller);
  auto& cache = host.findings;
  // Fixed once before the loop, so repeated wake-ups cannot stretch the wait beyond kFindingsWait.
  const auto deadline = SteadyClock::now() + kFindingsWait;
  const bool reader_runs = cache.reader_running.load();
  {
    std::unique_lock lock(cache.mutex);
    for (;;) {
      // Looked up afresh each round, because the wait below releases the mutex and the entries may
      // change meanwhile.
      auto found = cache.entries.find(key);
      if (found == cache.entries.end()) break;
      const auto now = SteadyClock::now();
      // Past the deadline a stale entry is still returned: old counts after 750 ms are preferred
      // to a database read.
      if (!found->second.stale || now >= deadline) {
        found->second.last_asked = now;
        return found->second.summary;
      }
      // With no reader to refresh the entry, waiting would gain nothing, so the status goes on to
      // read for itself.
      if (!reader_runs || !cache.reader_running.load()) break;
      cache.answered.wait_until(lock, deadline);
    }
  }

  // Read here, outside the table's lock.
  const std::uint64_t generation = cache.generation.load();
  const auto began = SteadyClock::now();
  auto read = host.read_findings
                  ? host.read_findings(key, scope)
                  : std::expected<db::FindingSummary, std::string>(std::unexpected(std::string("no database")));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - began).count();
  if (seconds >= kSlowRead.count()) error_report::report_slow_part(kStatusReadPart, static_cast<std::uint64_t>(seconds));
  db::FindingSummary summary;
  if (read) {
    summary = *read;
  } else {
    log::logger(kHostTarget)->warn("The findings could not be read for a status: {}", read.error());
  }
  {
    std::lock_guard lock(cache.mutex);
    // A change during the read leaves the entry stale, as a failed read does.
    cache.entries.insert_or_assign(
        key, FindingsEntry{SteadyClock::now(), summary, !read || cache.generation.load() != generation, scope});
  }
  return summary;
}

}  // namespace app_lib::protection_service::host
