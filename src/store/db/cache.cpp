/*
 * Reads and writes the rows of the file_hash_cache table. Reads run on a connection from
 * pick_reader; writes first take the connection from lock_writer and hold it until they return.
 * Each function prepares its statement, binds, steps, and hands the first error back unchanged.
 * Single puts go through the batch insert, and loading the whole table goes through the row-by-row
 * walk, so each rule is kept in one place. Paths are written through one binding rule and read
 * back as raw bytes, which makes both storage forms look alike to callers.
 */
#include "store/db/cache.h"

#include "base/shared.h"

namespace app_lib::db::sqlite {

namespace {
// Binds a path key: text when it is valid UTF-8, else a BLOB of its bytes.
DbResult<void> bind_key(Statement& stmt, int index, std::string_view key) {
  // Insert and delete must share this choice: SQLite never finds a TEXT equal to a BLOB, so a key
  // bound in the other form would miss its row. A path ending in the byte 0xFF, for example, is
  // not valid UTF-8 and is bound as a BLOB in both places.
  if (text::decode_utf8(key)) return stmt.bind(index, key);
  return stmt.bind(index, Blob{key});
}
}  // namespace

DbResult<void> cache_each(Database& database,
                          const std::function<void(std::string path, CachedFileHash row)>& take) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare("SELECT path, hash, md5, modified_at, size FROM file_hash_cache");
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = stmt->step();
    // An error here can come after some rows were already handed to `take`; a caller that collects
    // them must drop the partial result, as cache_load_all does.
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    Statement& row = *stmt;
    auto path = row.bytes(0);
    auto hash = row.text(1);
    auto modified_at = row.integer(3);
    auto size = row.integer(4);
    // These readers give none when the column holds another SQL type, so a NULL hash or a text
    // size skips this row and the walk goes on.
    if (!path || !hash || !modified_at || !size) continue;
    std::optional<std::string> md5;
    // NULL is a legitimate "no md5" and keeps the row; a value that is neither NULL nor text drops
    // it.
    if (row.column_type(2) != ColumnType::Null) {
      md5 = row.text(2);
      if (!md5) continue;
    }
    take(std::move(*path), CachedFileHash{std::move(*hash), std::move(md5), *modified_at, *size});
  }
}

DbResult<std::unordered_map<std::string, CachedFileHash>> cache_load_all(Database& database) {
  std::unordered_map<std::string, CachedFileHash> out;
  auto read = cache_each(database, [&out](std::string path, CachedFileHash row) {
    // The bytes alone are the key here, so if two rows read back as the same bytes, the one read
    // later wins.
    out.insert_or_assign(std::move(path), std::move(row));
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

DbResult<void> cache_put(Database& database, std::string_view path, const CachedFileHash& entry) {
  // Copies both into a pair that outlives the call, since the batch insert takes a view over pairs
  // and owns nothing.
  const std::pair<std::string, CachedFileHash> row{std::string(path), entry};
  return cache_put_many(database, std::span(&row, 1));
}

DbResult<void> cache_put_many(Database& database,
                              std::span<const std::pair<std::string, CachedFileHash>> rows) {
  // Returns before the writer is locked, so an empty batch neither waits nor opens a transaction.
  if (rows.empty()) return {};
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  // Declared after the writer, so on any early return below it is destroyed first and rolls back
  // while the writer is still held.
  auto tx = Transaction::begin(**writer, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& [path, entry] : rows) {
    // The statement goes at the end of each round, which lets the next round take the same
    // compiled text from the connection's cache.
    auto stmt = (*writer)->prepare(
        "INSERT OR REPLACE INTO file_hash_cache (path, hash, md5, modified_at, size) VALUES (?1, ?2, ?3, ?4, "
        "?5)");
    if (!stmt) return std::unexpected(stmt.error());
    DbResult<void> bound = bind_key(*stmt, 1, path);
    // Each bind runs only if the one before it succeeded, so `bound` ends up holding the first
    // error.
    if (bound) bound = stmt->bind(2, entry.hash);
    if (bound) bound = stmt->bind(3, entry.md5);
    if (bound) bound = stmt->bind(4, entry.modified_at);
    if (bound) bound = stmt->bind(5, entry.size);
    if (!bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  return tx->commit();
}

DbResult<std::uint64_t> cache_count(Database& database) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare("SELECT COUNT(*) FROM file_hash_cache");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A missing row or a non-integer value counts as 0, and the next line also maps a negative value
  // to 0 before the cast to unsigned.
  const std::int64_t count = *row ? stmt->integer(0).value_or(0) : 0;
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// Pages through the table: pass the last rowid received as the next `after`. With rowids 3, 7 and
// 9, after 3 and limit 2 give 7 and 9. Unreadable rows use up the limit but are left out, so a
// short page does not prove the end was reached.
DbResult<std::vector<std::pair<std::int64_t, std::string>>> cache_walk(Database& database, std::int64_t after,
                                                                       std::int64_t limit) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt =
      (*reader)->prepare("SELECT rowid, path FROM file_hash_cache WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(after, limit); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](Statement& row) -> std::optional<std::pair<std::int64_t, std::string>> {
    auto rowid = row.integer(0);
    auto path = row.bytes(1);
    if (!rowid || !path) return std::nullopt;
    return std::pair{*rowid, std::move(*path)};
  });
}

DbResult<std::vector<std::string>> cache_oldest(Database& database, std::int64_t limit) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  // The limit is applied by SQLite before unreadable paths are left out, so fewer than `limit`
  // paths may come back even when more rows exist.
  auto stmt = (*reader)->prepare("SELECT path FROM file_hash_cache ORDER BY rowid LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(limit); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](Statement& row) { return row.bytes(0); });
}

DbResult<std::uint64_t> cache_remove_paths(Database& database, std::span<const std::string> paths) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  // Deferred takes no lock until the first DELETE runs, so an empty list begins and commits
  // without locking the file for writing.
  auto tx = Transaction::begin(**writer, Transaction::Kind::Deferred);
  if (!tx) return std::unexpected(tx.error());
  std::uint64_t removed = 0;
  for (const auto& path : paths) {
    auto stmt = (*writer)->prepare("DELETE FROM file_hash_cache WHERE path = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = bind_key(*stmt, 1, path); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
    // Must be read before the next statement changes the count. A path without a row adds 0, and
    // so does the second mention of a path already deleted in this loop.
    removed += static_cast<std::uint64_t>((*writer)->changes());
  }
  // The count is handed out only once the commit has succeeded, since a failed one leaves the
  // deletions to be rolled back.
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return removed;
}

DbResult<void> cache_clear(Database& database) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return (*writer)->exec("DELETE FROM file_hash_cache");
}

}  // namespace app_lib::db::sqlite
