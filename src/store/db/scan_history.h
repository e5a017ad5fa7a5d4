// The scan history: one row per scan (the person's scans, scans of inserted
// drives, re-checks). "recheck" rows stay in the table but are left out of
// every listing and count; a running scan has the status "checking" and an
// empty `completed_at`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/scan.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

using engine::scanner::AppStats;
using engine::scanner::ScanHistoryEntry;

// Writes the row of a machine scan that starts ("checking"); gives its new id.
DbResult<std::string> begin_scan(Database& database, std::string_view scan_type, std::string_view started_at);
// Writes the end of the scan; when no row has the id, adds the whole scan
// under a new id instead.
DbResult<void> finish_scan(Database& database, std::string_view id, const ScanHistoryEntry& entry);
// Adds a whole scan with the given status, owned by `entry.owner_sid`.
DbResult<void> add_scan(Database& database, const ScanHistoryEntry& entry, std::string_view status);
// Copies a scan (with its `owner_sid`) from another store; a scan of the
// same owner with the same type and start time is never copied twice.
DbResult<void> import_scan(Database& database, const ScanHistoryEntry& entry);
// The newest scans by start time, re-checks left out. Counts that are NULL,
// not numbers or below 0 read as 0; a NULL status reads "completed".
DbResult<std::vector<ScanHistoryEntry>> scan_history(Database& database, std::uint32_t limit,
                                                     const VisibleTo& visible_to = {});
// Scans that ran to their end (status "completed"), re-checks left out:
// scans still running or stopped part way do not count.
DbResult<std::uint64_t> count_history_scans(Database& database, const VisibleTo& visible_to = {});
// Every "checking" scan becomes "stopped": scans cut off by an earlier end of
// the process stop showing as running.
DbResult<void> set_scan_status_where(Database& database);
// When the newest full scan that ran to its end started: a scan vouches only
// for what was there when it began, so a detection after its start is not
// covered by it. Scans still running (no end time that reads) or stopped part
// way, and rows whose start does not read, are passed over; none when no scan
// is left.
std::optional<DateTime> last_full_scan_of(std::span<const ScanHistoryEntry> history);
// last_full_scan_of the 200 newest scans; none on any error.
std::optional<DateTime> last_full_scan_at(Database& database, const VisibleTo& visible_to = {});
// The stats with `scans_completed` replaced by the count of the history; on a
// failure the stats as given (and a warning in the log).
AppStats count_scans(Database& database, AppStats stats, const VisibleTo& visible_to = {});

}  // namespace app_lib::db::sqlite
