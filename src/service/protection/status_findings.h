// The findings part of a status answer. The desktop app asks for the status
// often and must be answered at once, so each caller's finding counts are
// kept in the host's table, which the background reader refreshes; a status
// uses a fresh entry, waits a little for the reader when its entry is stale,
// and reads the database itself only when it has no entry (or no reader).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/findings.h"
#include "service/protection/findings_reader.h"
#include "service/protection/path_scope.h"
#include "service/protection/pipe_server.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::protection_service::host {

struct ProtectionHost;

// How long a status waits for the reader to refresh a stale entry.
inline constexpr std::chrono::milliseconds kFindingsWait{750};
inline constexpr std::string_view kStatusReadPart = "reading the findings";

// The caller's key in the status tables.
FindingsKey findings_key(const Caller& caller);

// Whose rows a caller's requests write and see (the store's `VisibleTo`):
// the caller's SID, or none for an administrator, whose rows are the
// machine's and who sees every row.
std::optional<std::string> row_owner(const FindingsKey& key);
std::optional<std::string> row_owner(const Caller& caller);
// Whether the caller sees a row of this owner: a machine row (no owner), the
// caller's own (ASCII case ignored), or any row for an administrator.
bool sees_row(const Caller& caller, const std::optional<std::string>& owner);

// The counts of the findings the scope allows among the rows `visible_to`
// sees: by state (a state outside the seven known ones counts as gone), then
// the threat-log rows to review and the findings to check. Any database error
// is the answer; never a partial summary.
std::expected<db::FindingSummary, std::string> read_finding_summary(
    db::Database& database, const PathScope& scope, const std::optional<std::string>& visible_to);

// A module's stored switch: off only for exactly "false", on for any other
// value, none when there is no database or the setting cannot be read.
std::optional<bool> module_enabled(db::Database* database, std::string_view id);

// The caller's finding counts for a status, from the host's table (see
// above). It never fails: a failed read is logged and answered with zeros,
// and its entry stays stale so the reader tries again.
db::FindingSummary status_findings(ProtectionHost& host, const PathScope& scope, const Caller& caller);

}  // namespace app_lib::protection_service::host
