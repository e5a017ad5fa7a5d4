/*
 * Turns threat-log rows into one current state per file and sums those states up. findings() does
 * the main work: it queries the log, keeps one row per path and translates that row's action into
 * a state. The service list and the summary both start from its result, so the three agree on what
 * counts as a finding. The summary then adds a review count that draws on further log rows.
 */
#include "store/db/findings.h"

#include <optional>
#include <unordered_set>

#include "base/lists.h"
#include "store/db/classify.h"
#include "store/db/reviewed.h"
#include "store/db/scan_history.h"
#include "store/db/threat_log.h"

namespace app_lib::db::sqlite {

namespace {
// These limits apply to log rows, not to files: a file whose rows all lie beyond the newest 10,000
// has no finding.
constexpr std::uint32_t kFindingRows = 10'000;
constexpr std::uint32_t kAlertRows = 500;

// Only "reported" looks at the file itself, so its state can change between two calls with no new
// log row: once the file is deleted, NeedsAction turns into Gone. The other actions are settled by
// the row alone, and an unknown action gives no state.
std::optional<FindingState> state_of(const ThreatLogEntry& row) {
  if (row.action == "quarantined") return FindingState::Quarantined;
  if (row.action == "allowed") return FindingState::MarkedSafe;
  if (row.action == "restored") return FindingState::Restored;
  if (row.action == "cleared") return FindingState::Cleared;
  if (row.action == "blocked_by_windows") return FindingState::BlockedByWindows;
  if (row.action == "reported") {
    return file_unchanged_since(row.path, row.detected_at) ? FindingState::NeedsAction : FindingState::Gone;
  }
  return std::nullopt;
}
}  // namespace

// finding_counts compares against these words as literals, so a word changed here must be changed
// there too. The return after the switch is reached only by a value that matches no case.
std::string_view finding_state_word(FindingState state) {
  switch (state) {
    case FindingState::Quarantined:
      return "quarantined";
    case FindingState::NeedsAction:
      return "needs_action";
    case FindingState::MarkedSafe:
      return "marked_safe";
    case FindingState::Restored:
      return "restored";
    case FindingState::Gone:
      return "gone";
    case FindingState::Cleared:
      return "cleared";
    case FindingState::BlockedByWindows:
      return "blocked_by_windows";
  }
  return "gone";
}

DbResult<std::vector<Finding>> findings(Database& database, const VisibleTo& visible_to) {
  auto rows = threat_log_query(database, ThreatFilter::Findings, kFindingRows, visible_to);
  if (!rows) return std::unexpected(rows.error());
  std::unordered_set<std::string> seen;
  std::vector<Finding> out;
  // Rows are reduced to one per path before their action is judged. A path whose newest row has no
  // state is thus left out, and an older "reported" row does not come back in its place.
  for (auto& row : lists::drop_matching_rows(std::move(*rows), seen)) {
    const auto state = state_of(row);
    if (!state) continue;
    Finding finding;
    // The state was worked out above because this move empties the row, including the path and
    // time that state_of reads.
    static_cast<ThreatLogEntry&>(finding) = std::move(row);
    finding.state = std::string(finding_state_word(*state));
    out.push_back(std::move(finding));
  }
  return out;
}

DbResult<std::vector<ThreatLogEntry>> findings_for_service(Database& database, const VisibleTo& visible_to) {
  auto all = findings(database, visible_to);
  if (!all) return std::unexpected(all.error());
  std::vector<ThreatLogEntry> out;
  for (auto& finding : *all) {
    if (finding.state == finding_state_word(FindingState::NeedsAction)) {
      out.push_back(std::move(static_cast<ThreatLogEntry&>(finding)));
    }
  }
  return out;
}

DbResult<FindingSummary> finding_counts(Database& database, const VisibleTo& visible_to) {
  auto all = findings(database, visible_to);
  if (!all) return std::unexpected(all.error());
  FindingSummary summary;
  for (const auto& finding : *all) {
    // The total is raised before the word is matched, so it covers each finding whatever its
    // state.
    ++summary.total;
    if (finding.state == "quarantined")
      ++summary.quarantined;
    else if (finding.state == "needs_action")
      ++summary.needs_action;
    else if (finding.state == "marked_safe")
      ++summary.marked_safe;
    else if (finding.state == "restored")
      ++summary.restored;
    else if (finding.state == "gone")
      ++summary.gone;
    else if (finding.state == "cleared")
      ++summary.cleared;
    else if (finding.state == "blocked_by_windows")
      ++summary.blocked_by_windows;
  }
  auto [reviewed, waiting] = review_state(database);
  // This second query takes all kinds of log rows, not just those that can be findings, because
  // the review looks at more than files with a state.
  auto rows = threat_log_query(database, ThreatFilter::All, kAlertRows, visible_to);
  if (!rows) return std::unexpected(rows.error());
  // Threats still waiting for review are looked up by their short ids and added to the rows just
  // read, so that the count works on both together.
  auto more = threats_by_short_id(database, *rows, waiting, visible_to);
  if (!more) return std::unexpected(more.error());
  rows->insert(rows->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
  const auto [alerts, checks] = count_review_kinds(*rows, *all, reviewed, waiting,
                                                   last_full_scan_at(database, visible_to), DateTime::now());
  summary.alerts_to_review = alerts;
  summary.to_check = checks;
  return summary;
}

}  // namespace app_lib::db::sqlite
