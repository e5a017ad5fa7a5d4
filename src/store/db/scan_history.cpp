#include "store/db/scan_history.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace app_lib::db::sqlite {

namespace {
constexpr std::string_view kInsertColumns =
    "INSERT INTO scan_history (id, scan_type, started_at, completed_at, files_scanned, threats_found, "
    "duration_secs, status, not_checked, unchanged, skipped_folders, owner_sid)";

std::int64_t stored_count(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// A count column: an integer above 0, else 0.
std::uint64_t count_column(const Statement& row, int index) {
  const auto value = row.integer(index);
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

std::optional<ScanHistoryEntry> history_row(const Statement& row) {
  auto scan_type = row.text(0);
  auto started_at = row.text(1);
  if (!scan_type || !started_at) return std::nullopt;
  ScanHistoryEntry entry;
  entry.scan_type = std::move(*scan_type);
  entry.started_at = std::move(*started_at);
  entry.completed_at = row.text(2).value_or("");
  entry.files_scanned = count_column(row, 3);
  entry.threats_found = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count_column(row, 4), std::numeric_limits<std::uint32_t>::max()));
  entry.duration = count_column(row, 5);
  entry.not_checked = count_column(row, 6);
  entry.unchanged = count_column(row, 7);
  entry.status = row.text(8).value_or("completed");
  entry.skipped_folders = count_column(row, 9);
  if (row.column_type(10) != ColumnType::Null) entry.owner_sid = row.text(10);
  return entry;
}

DbResult<void> insert_scan(Database& database, const ScanHistoryEntry& entry, std::string_view status) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  static const std::string sql =
      std::string(kInsertColumns) + " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  auto stmt = (*writer)->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound =
          stmt->bind_all(new_row_id(), entry.scan_type, entry.started_at, entry.completed_at,
                         stored_count(entry.files_scanned), std::int64_t{entry.threats_found},
                         stored_count(entry.duration), status, stored_count(entry.not_checked),
                         stored_count(entry.unchanged), stored_count(entry.skipped_folders), entry.owner_sid);
      !bound) {
    return std::unexpected(bound.error());
  }
  return stmt->run();
}

// The owner test of the listings and counts: ?N is the SID whose scans are
// shown beside the machine's own, or NULL for every scan.
#define CORVANTIS_VISIBLE(n) "(?" n " IS NULL OR owner_sid IS NULL OR owner_sid = ?" n " COLLATE NOCASE)"
constexpr std::string_view kHistory =
    "SELECT scan_type, started_at, completed_at, files_scanned, threats_found, duration_secs, not_checked, "
    "unchanged, status, skipped_folders, owner_sid FROM scan_history WHERE scan_type <> ?2 "
    "AND " CORVANTIS_VISIBLE("3") " ORDER BY started_at DESC LIMIT ?1";
// Only scans that ran to their end count; a status that is NULL or empty
// reads "completed", as the history's rows read it.
constexpr std::string_view kCount =
    "SELECT COUNT(*) FROM scan_history WHERE scan_type <> ?1 AND COALESCE(NULLIF(status, ''), ?2) = ?2 "
    "AND " CORVANTIS_VISIBLE("3");
#undef CORVANTIS_VISIBLE
}  // namespace

DbResult<std::string> begin_scan(Database& database, std::string_view scan_type,
                                 std::string_view started_at) {
  std::string id = new_row_id();
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  static const std::string sql =
      std::string(kInsertColumns) + " VALUES (?1, ?2, ?3, '', 0, 0, 0, ?4, 0, 0, 0, NULL)";
  auto stmt = (*writer)->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id, scan_type, started_at, "checking"); !bound)
    return std::unexpected(bound.error());
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  return id;
}

DbResult<void> finish_scan(Database& database, std::string_view id, const ScanHistoryEntry& entry) {
  bool changed = false;
  {
    auto writer = lock_writer(database);
    if (!writer) return std::unexpected(writer.error());
    auto stmt = (*writer)->prepare(
        "UPDATE scan_history SET completed_at = ?2, files_scanned = ?3, threats_found = ?4, duration_secs = "
        "?5, "
        "status = ?6, not_checked = ?7, unchanged = ?8, skipped_folders = ?9 WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(id, entry.completed_at, stored_count(entry.files_scanned),
                                    std::int64_t{entry.threats_found}, stored_count(entry.duration),
                                    entry.status, stored_count(entry.not_checked),
                                    stored_count(entry.unchanged), stored_count(entry.skipped_folders));
        !bound) {
      return std::unexpected(bound.error());
    }
    if (auto done = stmt->run(); !done) return done;
    changed = (*writer)->changes() > 0;
  }
  if (changed) return {};
  return insert_scan(database, entry, entry.status);
}

DbResult<void> add_scan(Database& database, const ScanHistoryEntry& entry, std::string_view status) {
  return insert_scan(database, entry, status);
}

DbResult<void> import_scan(Database& database, const ScanHistoryEntry& entry) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare(
      "INSERT INTO scan_history (id, scan_type, started_at, completed_at, files_scanned, threats_found, "
      "duration_secs, not_checked, unchanged, owner_sid) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 "
      "WHERE NOT EXISTS (SELECT 1 FROM scan_history WHERE scan_type = ?2 AND started_at = ?3 AND "
      "owner_sid IS ?10)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(new_row_id(), entry.scan_type, entry.started_at, entry.completed_at,
                                  stored_count(entry.files_scanned), std::int64_t{entry.threats_found},
                                  stored_count(entry.duration), stored_count(entry.not_checked),
                                  stored_count(entry.unchanged), entry.owner_sid);
      !bound) {
    return std::unexpected(bound.error());
  }
  return stmt->run();
}

DbResult<std::vector<ScanHistoryEntry>> scan_history(Database& database, std::uint32_t limit,
                                                     const VisibleTo& visible_to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kHistory);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(limit, "recheck", visible_to); !bound)
    return std::unexpected(bound.error());
  return collect_rows(*stmt, history_row);
}

DbResult<std::uint64_t> count_history_scans(Database& database, const VisibleTo& visible_to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kCount);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all("recheck", "completed", visible_to); !bound)
    return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stmt->integer(0).value_or(0)));
}

DbResult<void> set_scan_status_where(Database& database) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare("UPDATE scan_history SET status = ?1 WHERE status = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all("stopped", "checking"); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

std::optional<DateTime> last_full_scan_of(std::span<const ScanHistoryEntry> history) {
  std::optional<DateTime> newest;
  for (const auto& row : history) {
    if (row.scan_type != "full" || !(row.status.empty() || row.status == "completed")) continue;
    if (!DateTime::parse_rfc3339(row.completed_at)) continue;
    auto started = DateTime::parse_rfc3339(row.started_at);
    if (started && (!newest || *started > *newest)) newest = *started;
  }
  return newest;
}

std::optional<DateTime> last_full_scan_at(Database& database, const VisibleTo& visible_to) {
  auto rows = scan_history(database, 200, visible_to);
  if (!rows) return std::nullopt;
  return last_full_scan_of(*rows);
}

AppStats count_scans(Database& database, AppStats stats, const VisibleTo& visible_to) {
  auto count = count_history_scans(database, visible_to);
  if (!count) {
    log::logger("app_lib::db::sqlite")
        ->warn("Could not count the scans in history: {}", count.error().display());
    return stats;
  }
  stats.scans_completed = *count;
  return stats;
}

}  // namespace app_lib::db::sqlite
