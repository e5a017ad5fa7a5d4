/*
 * Stores detections in threat_log and answers the questions asked about them: filtered listings,
 * the state of a path's newest row, and counts per module. The SQL is put together at compile time
 * from shared pieces, and at run time values enter it through bound parameters. Listings pass
 * through read_rows, which drops a row its reader function cannot read. record_threat and
 * import_threat write under the writer lock and raise the alert signal after letting it go.
 * Functions that ask about a path look at its newest row by detected_at.
 */
#include "store/db/threat_log.h"

#include <string>

#include "base/records/datetime.h"
#include "base/shared.h"

namespace app_lib::db::sqlite {

namespace {

// REPLACE deletes the row that has the same id and inserts a new one, so nothing of the old row
// survives, its action and owner included.
constexpr std::string_view kRecord =
    "INSERT OR REPLACE INTO threat_log (id, name, path, severity, threat_type, detected_at, source, "
    "action_taken, path_bytes, owner_sid)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// IGNORE turns an id that is already taken into a statement that changes no row, which
// import_threat detects through changes().
constexpr std::string_view kImport =
    "INSERT OR IGNORE INTO threat_log (id, name, path, severity, threat_type, detected_at, source, "
    "action_taken, owner_sid)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// threat_log_row reads these columns by position: 0 to 6 are texts, 7 is the source, 8 the path
// bytes, 9 the owner. Change both together. COALESCE matters there too, since a NULL among the
// first seven texts would drop the row.
#define CORVANTIS_QUERY_HEAD                                                                                \
  "SELECT id, name, path, severity, threat_type, detected_at, COALESCE(action_taken, 'reported'), source, " \
  "path_bytes, owner_sid\n"                                                                                 \
  "             FROM threat_log "
// The owner test of every listing: ?2 is the SID whose rows are shown beside
// the machine rows, or NULL for every row.
#define CORVANTIS_VISIBLE "WHERE (?2 IS NULL OR owner_sid IS NULL OR owner_sid = ?2 COLLATE NOCASE)"
#define CORVANTIS_QUERY_TAIL "\n             ORDER BY detected_at DESC LIMIT ?1"

constexpr std::string_view kQueryAll = CORVANTIS_QUERY_HEAD CORVANTIS_VISIBLE CORVANTIS_QUERY_TAIL;
// Here ?1 is the id and not the limit, and there is no ?2, so the owner test of the listings does
// not apply.
constexpr std::string_view kQueryId = CORVANTIS_QUERY_HEAD "WHERE id = ?1 LIMIT 1";
// COALESCE keeps rows with a NULL action: NULL <> 'alerted' is NULL, which WHERE treats as not
// true. LOWER lets 'Privacy' and 'privacy' both match.
constexpr std::string_view kQueryFindings = CORVANTIS_QUERY_HEAD CORVANTIS_VISIBLE
    "\n               AND COALESCE(action_taken, 'reported') <> 'alerted'\n"
    "               AND LOWER(threat_type) NOT IN ('privacy', 'suspicious process')\n"
    "               AND name <> 'Ransomware Behavior Detected'" CORVANTIS_QUERY_TAIL;
constexpr std::string_view kQueryNotPrivacy = CORVANTIS_QUERY_HEAD CORVANTIS_VISIBLE
    "\n               AND LOWER(threat_type) <> 'privacy'" CORVANTIS_QUERY_TAIL;

// Has its own column order, read by the lambda in recent_threats, with the owner at index 6.
constexpr std::string_view kRecent =
    "SELECT id, name, path, severity, threat_type, detected_at, owner_sid\n"
    "             FROM threat_log " CORVANTIS_VISIBLE " ORDER BY detected_at DESC LIMIT ?1";
// The tests stand in the SELECT list and not in WHERE, so the newest row alone decides. With a
// newest row 'cleared' above an older 'reported' one the answer is 0; as WHERE conditions they
// would skip to the older row and give 1.
constexpr std::string_view kReportedSame =
    "SELECT COALESCE(action_taken, 'reported') = 'reported' AND name = ?2\n"
    "             FROM threat_log WHERE path = ?1\n"
    "             ORDER BY detected_at DESC LIMIT 1";
constexpr std::string_view kClearReported =
    "UPDATE threat_log SET action_taken = ?1\n"
    "                     WHERE path = ?2 AND COALESCE(action_taken, 'reported') = 'reported'";
// Built like kReportedSame: if the newest row of the path has another action, the answer is 0 even
// when an older block record is recent.
constexpr std::string_view kBlockedRecently =
    "SELECT COALESCE(action_taken, 'reported') = ?2 AND detected_at > ?3\n"
    "                 FROM threat_log WHERE path = ?1\n"
    "                 ORDER BY detected_at DESC LIMIT 1";
// The counts run over the rows the SID in ?3 sees (every row when NULL).
#define CORVANTIS_SEEN "(?3 IS NULL OR owner_sid IS NULL OR owner_sid = ?3 COLLATE NOCASE) AND "
// Each branch is an aggregate without GROUP BY, so it yields one row even with no matches: count 0
// and a NULL time. The first two branches go by source and the others by type, so a 'ransomware'
// row from 'realtime' counts in both. These comparisons respect case, so a type stored in another
// spelling is not counted.
constexpr std::string_view kDetectionCounts =
    "SELECT 'realtime', COUNT(*), MAX(detected_at) FROM threat_log WHERE " CORVANTIS_SEEN
    "source = ?1\n"
    "             UNION ALL SELECT 'usb-guard', COUNT(*), MAX(detected_at) FROM threat_log "
    "WHERE " CORVANTIS_SEEN
    "source = ?2\n"
    "             UNION ALL SELECT 'ransomware', COUNT(*), MAX(detected_at) FROM threat_log "
    "WHERE " CORVANTIS_SEEN
    "threat_type = 'ransomware'\n"
    "             UNION ALL SELECT 'webcam', COUNT(*), MAX(detected_at) FROM threat_log WHERE " CORVANTIS_SEEN
    "threat_type = 'Privacy'\n"
    "             UNION ALL SELECT 'process', COUNT(*), MAX(detected_at) FROM threat_log "
    "WHERE " CORVANTIS_SEEN "threat_type = 'Suspicious Process'";

#undef CORVANTIS_SEEN
#undef CORVANTIS_QUERY_HEAD
#undef CORVANTIS_VISIBLE
#undef CORVANTIS_QUERY_TAIL

// Seconds in 24 hours. was_blocked_by_windows subtracts it from the current time.
constexpr std::int64_t kBlockedRowLifetime = 86'400;

std::string_view query_text(ThreatFilter filter) {
  switch (filter) {
    case ThreatFilter::All:
      return kQueryAll;
    case ThreatFilter::Findings:
      return kQueryFindings;
    case ThreatFilter::NotPrivacy:
      return kQueryNotPrivacy;
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new filter has no text.
  return kQueryAll;
}

// A new alert, which the company's report follows soon: a monitor's alert, or
// what protection found as it happened (the real-time file watcher, the USB
// guard), whatever it did with it. A scan's findings are not: the report after
// the scan carries them.
bool raises_alert(std::string_view action, std::string_view threat_type, const std::optional<std::string>& source) {
  // The action counts only in this first test. "quarantined" with type "ransomware" and no source
  // gives false, while "quarantined" with source "usb" gives true below.
  if (action == "alerted" && is_monitor_alert_type(threat_type)) return true;
  return source && (*source == "realtime" || *source == "usb");
}

// The answer of a one-row boolean statement; none when there is no row.
DbResult<std::optional<bool>> one_flag(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<bool>();
  auto value = stmt.integer(0);
  // A comparison with a NULL column yields NULL, which counts as false here and not as a missing
  // row.
  return std::optional<bool>(value && *value != 0);
}

}  // namespace

bool is_monitor_alert_type(std::string_view threat_type) {
  return text::equal_ignoring_ascii_case(threat_type, "suspicious process") ||
         text::equal_ignoring_ascii_case(threat_type, "ransomware");
}

// Any of the first seven columns that does not read as text rejects the row, while a NULL source
// is valid and stays empty. The last two columns are optional in the statement as well as in the
// row.
std::optional<ThreatLogEntry> threat_log_row(const Statement& row) {
  ThreatLogEntry entry;
  std::string* texts[] = {&entry.id,          &entry.name,        &entry.path,  &entry.severity,
                          &entry.threat_type, &entry.detected_at, &entry.action};
  for (int i = 0; i < 7; ++i) {
    auto value = row.text(i);
    if (!value) return std::nullopt;
    *texts[i] = std::move(*value);
  }
  if (row.column_type(7) != ColumnType::Null) {
    entry.source = row.text(7);
    if (!entry.source) return std::nullopt;
  }
  // The column count is tested first so that a statement that ends at the source can use this
  // reader too.
  if (row.column_count() > 8 && row.column_type(8) != ColumnType::Null) entry.path_bytes = row.bytes(8);
  if (row.column_count() > 9 && row.column_type(9) != ColumnType::Null) entry.owner_sid = row.text(9);
  return entry;
}

DbResult<void> record_threat(Database& database, const ThreatInfo& info,
                             const std::optional<std::string>& source, std::string_view action) {
  {
    auto writer = lock_writer(database);
    if (!writer) return std::unexpected(writer.error());
    auto stmt = (*writer)->prepare(kRecord);
    if (!stmt) return std::unexpected(stmt.error());
    // The values follow ?1 to ?10. Null{} holds the place of ?9, the path bytes, so the owner
    // lands on ?10.
    auto bound = stmt->bind_all(info.id, info.name, info.path, info.severity, info.threat_type,
                                info.detected_at, source, action, Null{}, info.owner_sid);
    // Overwrites the NULL at ?9 when the path has raw bytes. It must come after bind_all, which
    // would otherwise reset the parameter to NULL.
    if (bound && info.path_bytes) bound = stmt->bind(9, Blob{*info.path_bytes});
    if (!bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return done;
  }
  // Raised after the block above has released the writer, so whoever wakes up finds the row
  // written and need not wait for this lock. A failed write returns earlier and raises nothing.
  if (raises_alert(action, info.threat_type, source)) database.alert_signal().raise();
  return {};
}

DbResult<void> import_threat(Database& database, const ThreatLogEntry& entry) {
  bool inserted = false;
  {
    auto writer = lock_writer(database);
    if (!writer) return std::unexpected(writer.error());
    auto stmt = (*writer)->prepare(kImport);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(entry.id, entry.name, entry.path, entry.severity, entry.threat_type,
                                    entry.detected_at, entry.source, entry.action, entry.owner_sid);
        !bound) {
      return std::unexpected(bound.error());
    }
    if (auto done = stmt->run(); !done) return done;
    // Read while the writer is still held, because another write on this connection would replace
    // the count.
    inserted = (*writer)->changes() > 0;
  }
  if (inserted && raises_alert(entry.action, entry.threat_type, entry.source)) database.alert_signal().raise();
  return {};
}

namespace {
// The rows of one read statement on a pool connection, each read by `read`.
template <class Read, class... Args>
auto read_rows(Database& database, std::string_view sql, Read read, const Args&... args)
    -> decltype(collect_rows(std::declval<Statement&>(), read)) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // Arguments go to ?1, ?2 and so on in call order, so the listings must pass the limit first and
  // the SID second.
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, read);
}
}  // namespace

DbResult<std::vector<ThreatLogEntry>> threat_log_query(Database& database, ThreatFilter filter,
                                                       std::uint32_t limit, const VisibleTo& visible_to) {
  return read_rows(database, query_text(filter), threat_log_row, limit, visible_to);
}

DbResult<std::optional<ThreatLogEntry>> threat_log_entry(Database& database, std::string_view id) {
  // The id is the primary choice here, so at most one row comes back. An unreadable row was
  // already dropped by collect_rows and looks the same as no row.
  auto rows = read_rows(database, kQueryId, threat_log_row, id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<ThreatLogEntry>();
  return std::optional<ThreatLogEntry>(std::move(rows->front()));
}

DbResult<std::vector<ThreatInfo>> recent_threats(Database& database, std::uint32_t limit,
                                                 const VisibleTo& visible_to) {
  return read_rows(
      database, kRecent,
      [](Statement& row) -> std::optional<ThreatInfo> {
        ThreatInfo info;
        std::string* texts[] = {&info.id,       &info.name,        &info.path,
                                &info.severity, &info.threat_type, &info.detected_at};
        for (int i = 0; i < 6; ++i) {
          auto value = row.text(i);
          if (!value) return std::nullopt;
          *texts[i] = std::move(*value);
        }
        // The verdict is not among the columns that kRecord writes, so it is set here instead of
        // being read.
        info.verdict = "suspicious";
        if (row.column_type(6) != ColumnType::Null) info.owner_sid = row.text(6);
        return info;
      },
      limit, visible_to);
}

// A path without rows also gives false. Callers cannot tell that from a failed query.
bool is_reported_same(Database& database, std::string_view path, std::string_view name) {
  auto reader = pick_reader(database);
  if (!reader) return false;
  auto stmt = (*reader)->prepare(kReportedSame);
  if (!stmt || !stmt->bind_all(path, name)) return false;
  auto flag = one_flag(*stmt);
  return flag && flag->value_or(false);
}

// Holds the writer across all paths but opens no transaction, so each UPDATE stands by itself.
// Three paths with 2, 0 and 1 matching rows give 3, and an empty list gives 0.
DbResult<std::uint64_t> clear_reported_path(Database& database, std::span<const std::string> paths) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  std::uint64_t changed = 0;
  for (const auto& path : paths) {
    auto stmt = (*writer)->prepare(kClearReported);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all("cleared", path); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    changed += static_cast<std::uint64_t>((*writer)->changes());
  }
  return changed;
}

// The condition on the old action is part of the UPDATE, so no other write can come between the
// test and the change. An id that matches nothing changes no row.
DbResult<void> set_threat_action_if(Database& database, std::string_view id) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt =
      (*writer)->prepare("UPDATE threat_log SET action_taken = ?1 WHERE id = ?2 AND action_taken = ?3");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all("restored", id, "quarantined"); !bound)
    return std::unexpected(bound.error());
  return stmt->run();
}

DbResult<void> set_threat_action(Database& database, std::string_view id) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare("UPDATE threat_log SET action_taken = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all("allowed", id); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

DbResult<bool> was_blocked_by_windows(Database& database, std::string_view path) {
  // One clock reading serves both the cutoff and the new row's time, so the two cannot drift
  // apart.
  const DateTime now = DateTime::now();
  // Written by the same function as detected_at, which lets SQL compare the two as text. A record
  // 23 hours old still suppresses a new one, and one 25 hours old does not.
  const std::string cutoff = stored_time(now.seconds - kBlockedRowLifetime, now.nanos);
  bool recent = false;
  {
    // The reader is given back at the end of this block, before record_threat asks for the writer.
    // If the lookup fails, recent stays false and the record is written.
    auto reader = pick_reader(database);
    if (reader) {
      auto stmt = (*reader)->prepare(kBlockedRecently);
      if (stmt && stmt->bind_all(path, "blocked_by_windows", cutoff)) {
        auto flag = one_flag(*stmt);
        recent = flag && flag->value_or(false);
      }
    }
  }
  if (recent) return false;
  const ThreatInfo info{new_row_id(),      "Blocked by Windows",
                        std::string(path), "high",
                        "Windows",         stored_time(now.seconds, now.nanos),
                        "suspicious"};
  // With this action and the source "windows", raises_alert is false, so the record wakes no
  // listener.
  if (auto written = record_threat(database, info, std::string("windows"), "blocked_by_windows"); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

DbResult<std::map<std::string, DetectionCount>> detection_counts(Database& database,
                                                                 const VisibleTo& visible_to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(kDetectionCounts);
  if (!stmt) return std::unexpected(stmt.error());
  // The stored source is "usb", while the module key in the result is "usb-guard". The SID comes
  // third here, unlike in the listings, where it is ?2.
  if (auto bound = stmt->bind_all("realtime", "usb", visible_to); !bound)
    return std::unexpected(bound.error());
  auto rows =
      collect_rows(*stmt, [](Statement& row) -> std::optional<std::pair<std::string, DetectionCount>> {
        auto key = row.text(0);
        auto count = row.integer(1);
        if (!key || !count) return std::nullopt;
        return std::pair{std::move(*key), DetectionCount{*count, row.text(2)}};
      });
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, DetectionCount> out;
  // Filled in before the query's rows are copied over, so a row that collect_rows dropped still
  // leaves its key with a zero count.
  for (const char* key : {"realtime", "usb-guard", "ransomware", "webcam", "process"}) out[key] = {};
  for (auto& [key, count] : *rows) out[key] = std::move(count);
  return out;
}

}  // namespace app_lib::db::sqlite
