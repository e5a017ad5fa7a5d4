/*
 * Reads and writes the one-row totals table and the list of applied updates. Plain reads go
 * through a pooled reader and writes through the locked writer, while update_app_stats does its
 * read and its write on the writer, inside one transaction. The two private helpers take a bare
 * connection, so the same SQL serves both the single calls and that transaction. A failed step
 * returns its error at once.
 */
#include "store/db/stats.h"

#include <algorithm>
#include <limits>

namespace app_lib::db::sqlite {

namespace {
constexpr std::string_view kSelectStats =
    "SELECT threats_blocked, malware_detected, scans_completed, files_monitored FROM app_stats WHERE id = 1";
constexpr std::string_view kSaveStats =
    "UPDATE app_stats SET threats_blocked = ?1, malware_detected = ?2, scans_completed = ?3, files_monitored "
    "= ?4 "
    "WHERE id = 1";

// Columns are signed in SQLite and the record is unsigned, so -3 comes back as 0 rather than as a
// huge number.
std::uint64_t figure(const Statement& row, int index) {
  const auto value = row.integer(index);
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// Clamps before the cast: 2^63 is stored as 9223372036854775807. A bare cast would make it
// negative, and figure would read it back as 0.
std::int64_t stored(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

DbResult<AppStats> read_stats(Connection& connection) {
  auto stmt = connection.prepare(kSelectStats);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AppError::database("Query returned no rows"));
  return AppStats{figure(*stmt, 0), figure(*stmt, 1), figure(*stmt, 2), figure(*stmt, 3)};
}

// Updates without inserting, so it relies on the row with id 1 being there. The bind order follows
// ?1 to ?4.
DbResult<void> write_stats(Connection& connection, const AppStats& stats) {
  auto stmt = connection.prepare(kSaveStats);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(stored(stats.threats_blocked), stored(stats.malware_detected),
                                  stored(stats.scans_completed), stored(stats.files_monitored));
      !bound) {
    return std::unexpected(bound.error());
  }
  return stmt->run();
}
}  // namespace

DbResult<AppStats> app_stats(Database& database) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  return read_stats(**reader);
}

DbResult<void> save_app_stats(Database& database, const AppStats& stats) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return write_stats(**writer, stats);
}

DbResult<AppStats> update_app_stats(Database& database, const std::function<void(AppStats&)>& change) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  // Immediate takes the write lock before the read below. A transaction that read first and asked
  // for the lock later could find its snapshot outdated by another process.
  auto tx = Transaction::begin(**writer, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  auto stats = read_stats(**writer);
  if (!stats) return std::unexpected(stats.error());
  // The callback runs with the writer held and the transaction open, so its running time is time
  // other writers wait.
  change(*stats);
  if (auto written = write_stats(**writer, *stats); !written) return std::unexpected(written.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return *stats;
}

DbResult<std::vector<UpdateHistoryEntry>> update_history(Database& database, std::uint32_t limit) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(
      "SELECT id, update_type, version, description, status, applied_at FROM update_history "
      "ORDER BY applied_at DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(limit); !bound) return std::unexpected(bound.error());
  // A row that does not read fails the list: the page is never shown part of
  // the history as if it were all of it.
  return collect_rows_strict(*stmt, [](Statement& row) -> DbResult<UpdateHistoryEntry> {
    UpdateHistoryEntry entry;
    // The order must match the SELECT list, because column i is moved into texts[i].
    std::string* texts[] = {&entry.id,          &entry.update_type, &entry.version,
                            &entry.description, &entry.status,      &entry.applied_at};
    for (int i = 0; i < 6; ++i) {
      auto value = row.require_text(i);
      if (!value) return std::unexpected(value.error());
      *texts[i] = std::move(*value);
    }
    return entry;
  });
}

DbResult<void> add_update_history(Database& database, std::string_view update_type, std::string_view version,
                                  std::string_view description, std::string_view status) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  const std::string id = new_row_id();
  // Taken once the writer is held, so time spent waiting for the lock does not make the entry look
  // older than its write.
  const std::string applied_at = stored_time_now();
  auto stmt = (*writer)->prepare(
      "INSERT INTO update_history (id, update_type, version, description, status, applied_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id, update_type, version, description, status, applied_at); !bound) {
    return std::unexpected(bound.error());
  }
  return stmt->run();
}

}  // namespace app_lib::db::sqlite
