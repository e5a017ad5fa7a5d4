/*
 * Brings a database file's tables up to date in place. create_schema runs the whole sequence in
 * one transaction: base tables, missing columns, indexes, a one-time cleanup of old alerts, the
 * usage tables and last the version number. The steps decide by what they find in the file (an
 * existing table, the column list, a marker row in settings) and not by the stored version, so
 * they run on every call. refuse_newer_schema stands apart: create_schema does not call it, so a
 * caller that wants the check has to run it first.
 */
#include "store/db/schema.h"

#include <array>

#include <fmt/format.h>

#include "base/log.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/usage.h"

namespace app_lib::db {

namespace {

// IF NOT EXISTS leaves a table that is already there as it is, so a column edited into this text
// would reach new files but not existing ones; such a column belongs in kAddedColumns, which is
// applied to both. The CHECK holds app_stats to the one row with id 1, and INSERT OR IGNORE keeps
// the counters already in it, where a plain INSERT would fail on the second run.
constexpr std::string_view kBaseBatch = R"(
CREATE TABLE IF NOT EXISTS scan_history (
    id TEXT PRIMARY KEY,
    scan_type TEXT NOT NULL,
    started_at TEXT NOT NULL,
    completed_at TEXT,
    files_scanned INTEGER DEFAULT 0,
    threats_found INTEGER DEFAULT 0,
    duration_secs INTEGER DEFAULT 0,
    status TEXT DEFAULT 'completed'
);
CREATE TABLE IF NOT EXISTS quarantine_items (
    id TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    original_path TEXT NOT NULL,
    threat_name TEXT NOT NULL,
    severity TEXT NOT NULL,
    quarantined_at TEXT NOT NULL,
    size INTEGER DEFAULT 0,
    status TEXT DEFAULT 'quarantined'
);
CREATE TABLE IF NOT EXISTS threat_log (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL,
    severity TEXT NOT NULL,
    threat_type TEXT NOT NULL,
    detected_at TEXT NOT NULL,
    scan_id TEXT,
    action_taken TEXT DEFAULT 'quarantined'
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_stats (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    threats_blocked INTEGER DEFAULT 0,
    malware_detected INTEGER DEFAULT 0,
    scans_completed INTEGER DEFAULT 0,
    files_monitored INTEGER DEFAULT 0
);
INSERT OR IGNORE INTO app_stats (id, threats_blocked, malware_detected, scans_completed, files_monitored)
    VALUES (1, 0, 0, 0, 0);
CREATE TABLE IF NOT EXISTS file_hash_cache (
    path TEXT PRIMARY KEY,
    hash TEXT NOT NULL,
    modified_at INTEGER NOT NULL,
    size INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS exclusions (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    path TEXT NOT NULL,
    sha256 TEXT,
    added_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS update_history (
    id TEXT PRIMARY KEY,
    update_type TEXT NOT NULL,
    version TEXT NOT NULL,
    description TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'completed',
    applied_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_log (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    done INTEGER NOT NULL DEFAULT 0,
    message TEXT NOT NULL,
    at TEXT NOT NULL
);
)";

// SQLite adds a NOT NULL column only with a non-null default, hence DEFAULT 0 on the counters; the
// columns without a default read as NULL in rows written before. The first two fields must name
// the same table and column as the statement, because they decide whether it runs: on a mismatch
// it would run again at the next opening and fail on the duplicate column. The array size has to
// grow with each new entry.
constexpr std::array<AddedColumn, 14> kAddedColumns{{
    {"file_hash_cache", "md5", "ALTER TABLE file_hash_cache ADD COLUMN md5 TEXT"},
    {"threat_log", "source", "ALTER TABLE threat_log ADD COLUMN source TEXT"},
    {"scan_history", "not_checked",
     "ALTER TABLE scan_history ADD COLUMN not_checked INTEGER NOT NULL DEFAULT 0"},
    {"scan_history", "unchanged", "ALTER TABLE scan_history ADD COLUMN unchanged INTEGER NOT NULL DEFAULT 0"},
    {"scan_history", "skipped_folders",
     "ALTER TABLE scan_history ADD COLUMN skipped_folders INTEGER NOT NULL DEFAULT 0"},
    // The own bytes of a path that is not valid UTF-8 (NULL for every other).
    {"threat_log", "path_bytes", "ALTER TABLE threat_log ADD COLUMN path_bytes BLOB"},
    // The user SID of the person whose request wrote the row; NULL for the
    // machine's own rows (and every row of an older release), which every
    // person sees.
    {"threat_log", "owner_sid", "ALTER TABLE threat_log ADD COLUMN owner_sid TEXT"},
    {"scan_history", "owner_sid", "ALTER TABLE scan_history ADD COLUMN owner_sid TEXT"},
    {"exclusions", "owner_sid", "ALTER TABLE exclusions ADD COLUMN owner_sid TEXT"},
    {"quarantine_items", "owner_sid", "ALTER TABLE quarantine_items ADD COLUMN owner_sid TEXT"},
    // Who owned the quarantined file itself when it was taken.
    {"quarantine_items", "file_owner_sid", "ALTER TABLE quarantine_items ADD COLUMN file_owner_sid TEXT"},
    // Its group, permission bits and modification time, which a restore
    // gives back (NULL in older rows).
    {"quarantine_items", "file_group", "ALTER TABLE quarantine_items ADD COLUMN file_group INTEGER"},
    {"quarantine_items", "file_mode", "ALTER TABLE quarantine_items ADD COLUMN file_mode INTEGER"},
    {"quarantine_items", "file_modified_ns", "ALTER TABLE quarantine_items ADD COLUMN file_modified_ns INTEGER"},
}};

// Adjacent literals join into one string, so each statement needs its own closing semicolon. The
// second index gives the rows of one path already in time order.
constexpr std::string_view kIndexBatch =
    "CREATE INDEX IF NOT EXISTS threat_log_detected_at ON threat_log (detected_at);"
    "CREATE INDEX IF NOT EXISTS threat_log_path ON threat_log (path, detected_at);";

// A row under this key marks the cleanup as done; under another name the cleanup would run once
// more on files that already had it.
constexpr std::string_view kCleanupKey = "cleanup_guessed_monitor_alerts";

// SQLite reports 0 for a file whose version was never set, and a missing row or value is taken as
// 0 too, so such a file counts as older, not newer.
DbResult<std::int64_t> schema_version(Connection& connection) {
  auto stmt = connection.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return stmt->integer(0).value_or(0);
}

// Runs one statement and gives the rows it changed.
DbResult<std::int64_t> run_counting(Connection& connection, std::string_view sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  // The count belongs to the statement that has just run, so nothing else may run on this
  // connection before it is read.
  return connection.changes();
}

}  // namespace

std::span<const AddedColumn> added_columns() {
  return kAddedColumns;
}

DbResult<void> refuse_newer_schema(Connection& connection, const std::filesystem::path& file) {
  auto version = schema_version(connection);
  if (!version) return std::unexpected(version.error());
  // An equal version passes: with kSchemaVersion at 2, files at 0, 1 and 2 go through and a file
  // at 3 is refused.
  if (*version > kSchemaVersion) {
    return std::unexpected(AppError::database(
        fmt::format("The database {} was written by a newer release of Corvantis (schema {}), and this "
                    "release knows schema {} "
                    "at most. It was left untouched: install the newer release again to use it.",
                    file.string(), *version, kSchemaVersion)));
  }
  return {};
}

DbResult<std::vector<std::string>> collect_column(Connection& connection, std::string_view table) {
  // The table-valued form of the pragma takes the table name as a bound value.
  auto stmt = connection.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(table); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](Statement& row) { return row.text(0); });
}

// SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a column that exists, so the names are
// read first. The table itself must exist: for an unknown table the list is empty and the ALTER
// then fails, which is why create_schema runs the base batch before this.
DbResult<void> add_column_if_missing(Connection& connection, const AddedColumn& added) {
  auto columns = collect_column(connection, added.table);
  if (!columns) return std::unexpected(columns.error());
  for (const auto& name : *columns) {
    if (name == added.column) return {};
  }
  if (auto done = connection.exec(added.alter_statement); !done) return std::unexpected(done.error());
  log::logger("app_lib::db")->info("Added column {}.{}", added.table, added.column);
  return {};
}

DbResult<void> cleanup_guessed_monitor_alerts(Connection& connection) {
  {
    auto stmt = connection.prepare("SELECT COUNT(*) FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(kCleanupKey); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row && stmt->integer(0).value_or(0) > 0) return {};
  }
  // The two deletes are counted apart because only the process count is taken off threats_blocked.
  // A row with one of these names and the type 'Suspicious Process' goes here, and so is not in
  // the second count.
  auto camera = run_counting(connection,
                             "DELETE FROM threat_log WHERE name IN ('Unauthorized.Camera.Access', "
                             "'Unauthorized.Microphone.Access')");
  if (!camera) return std::unexpected(camera.error());
  auto process = run_counting(connection, "DELETE FROM threat_log WHERE threat_type = 'Suspicious Process'");
  if (!process) return std::unexpected(process.error());
  {
    // MAX stops the counter at zero: 5 blocked less 2 removed gives 3, while 5 less 8 gives 0.
    auto stmt = connection.prepare(
        "UPDATE app_stats SET threats_blocked = MAX(0, threats_blocked - ?1) WHERE id = 1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(*process); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  // The time is stored for information; the check above looks only for the row. Inside
  // create_schema's transaction the deletes, the lowered counter and this marker are kept or
  // dropped together.
  if (auto stored = sqlite::set_setting_in_tx(connection, kCleanupKey, stored_time_now()); !stored) {
    return std::unexpected(stored.error());
  }
  if (*camera + *process > 0) {
    log::logger("app_lib::db")
        ->info("Removed {} guessed camera/mic and {} guessed process alerts", *camera, *process);
  }
  return {};
}

DbResult<void> create_schema(Connection& connection) {
  // One transaction that takes the file's write lock at once: two processes
  // that open the same file together bring it up to date one after the other,
  // and a failure (or a crash) in the middle leaves the file as it was.
  auto tx = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = connection.exec(kBaseBatch); !done) return std::unexpected(done.error());
  for (const auto& added : kAddedColumns) {
    if (auto done = add_column_if_missing(connection, added); !done) return std::unexpected(done.error());
  }
  if (auto done = connection.exec(kIndexBatch); !done) return std::unexpected(done.error());
  if (auto done = cleanup_guessed_monitor_alerts(connection); !done) return std::unexpected(done.error());
  if (auto done = usage::create_tables(connection); !done) return std::unexpected(done.error());
  auto version = schema_version(connection);
  if (!version) return std::unexpected(version.error());
  // The number is raised but not lowered: 0 becomes 2, while 2 or more is left alone. It is set
  // inside the transaction, so a file does not carry the new number without the tables that go
  // with it.
  if (*version < kSchemaVersion) {
    // The pragma takes no bound value; the number is this release's constant.
    static const std::string set_version = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
    if (auto done = connection.exec(set_version); !done) return std::unexpected(done.error());
  }
  return tx->commit();
}

}  // namespace app_lib::db
