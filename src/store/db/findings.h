// Findings: the current state of each file that detection reported, taken from
// the newest qualifying threat-log row of its path, and the counts that the
// protection status shows.
#pragma once

#include <string_view>
#include <vector>

#include "base/records/findings.h"
#include "store/db/database.h"
#include "store/db/threat_log.h"

namespace app_lib::db::sqlite {

// The word of a finding state ("quarantined", "needs_action" ...).
std::string_view finding_state_word(FindingState state);

// One finding per path (paths compared exactly), from the 10,000 newest rows
// that can be findings, newest first. A path whose newest row carries an action
// without a state yields none. A "reported" file is `needs_action` while it is
// still there unchanged, else `gone`.
// Only the rows that `visible_to` sees count (see `VisibleTo`).
DbResult<std::vector<Finding>> findings(Database& database, const VisibleTo& visible_to = {});
// The rows of the findings in the state `needs_action`, in the same order.
DbResult<std::vector<ThreatLogEntry>> findings_for_service(Database& database,
                                                           const VisibleTo& visible_to = {});
// Every finding counted into `total` and its state; `alerts_to_review` and
// `to_check` from the review classification.
DbResult<FindingSummary> finding_counts(Database& database, const VisibleTo& visible_to = {});

}  // namespace app_lib::db::sqlite
