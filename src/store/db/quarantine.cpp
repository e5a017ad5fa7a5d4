/*
 * Keeps the records of quarantined files: listing reads through the pool, and each change is a
 * single statement on the writer. Restoring a file only changes the status of its record, which
 * takes it off the list but leaves the row, while deleting removes the row.
 */
#include "store/db/quarantine.h"

#include <algorithm>
#include <limits>

namespace app_lib::db::sqlite {

namespace {
// Runs one statement; gives whether it changed a row.
template <class... Args>
DbResult<bool> write(Database& database, std::string_view sql, const Args&... args) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
  if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  // The count belongs to the connection's latest statement, so it is read while the guard is still
  // held; after a release, another thread's write could replace it.
  return (*writer)->changes() > 0;
}
// A stored whole number of a 32-bit field.
std::optional<std::int64_t> wide(const std::optional<std::uint32_t>& value) {
  // Widening to 64 bits keeps the upper half of the unsigned range positive, for example
  // 4294967295. An absent value stays absent.
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}
}  // namespace

DbResult<std::vector<QuarantineItem>> quarantined_items(Database& database, const VisibleTo& visible_to) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare(
      "SELECT id, file_name, original_path, threat_name, severity, quarantined_at, size, owner_sid, "
      "file_owner_sid, file_group, file_mode, file_modified_ns FROM quarantine_items WHERE status = 'quarantined' AND (?1 IS NULL OR owner_sid IS "
      "NULL "
      "OR owner_sid = ?1 COLLATE NOCASE) ORDER BY quarantined_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  // The one bound value serves both uses of ?1: with no person given it is NULL, the first test
  // holds and all owners are listed.
  if (auto bound = stmt->bind_all(visible_to); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](Statement& row) -> std::optional<QuarantineItem> {
    QuarantineItem item;
    std::string* texts[] = {&item.id,          &item.file_name, &item.original_path,
                            &item.threat_name, &item.severity,  &item.quarantined_at};
    // The pointers stand in the order of the first six SELECT columns. These texts are required,
    // so a row that lacks one is left out of the list.
    for (int i = 0; i < 6; ++i) {
      auto value = row.text(i);
      if (!value) return std::nullopt;
      *texts[i] = std::move(*value);
    }
    const auto size = row.integer(6);
    // A missing, unreadable or negative size is shown as 0, and the item stays on the list.
    item.size = size && *size > 0 ? static_cast<std::uint64_t>(*size) : 0;
    if (row.column_type(7) != ColumnType::Null) item.owner_sid = row.text(7);
    if (row.column_type(8) != ColumnType::Null) item.file_owner_sid = row.text(8);
    // A number outside the 32-bit range counts as absent instead of being cut down: 4294967296
    // would otherwise turn into 0.
    const auto small = [&](int column) -> std::optional<std::uint32_t> {
      if (row.column_type(column) == ColumnType::Null) return std::nullopt;
      const auto value = row.integer(column);
      if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return static_cast<std::uint32_t>(*value);
    };
    item.file_group = small(9);
    item.file_mode = small(10);
    if (row.column_type(11) != ColumnType::Null) item.file_modified_ns = row.integer(11);
    return item;
  });
}

DbResult<void> add_quarantine_item(Database& database, const QuarantineItem& item) {
  // SQLite integers are signed, so a size above 9223372036854775807 is capped there. Cast directly
  // it would turn negative and be read back as 0.
  const auto size =
      static_cast<std::int64_t>(std::min<std::uint64_t>(item.size, std::numeric_limits<std::int64_t>::max()));
  // The status is written as a literal, so from there on parameter numbers trail the column
  // positions by one: owner_sid is the ninth column but ?8. A row that clashes on a unique key is
  // replaced whole, its status included.
  auto done =
      write(database,
            "INSERT OR REPLACE INTO quarantine_items (id, file_name, original_path, threat_name, severity, "
            "quarantined_at, size, status, owner_sid, file_owner_sid, file_group, file_mode, file_modified_ns) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'quarantined', ?8, ?9, ?10, ?11, ?12)",
            item.id, item.file_name, item.original_path, item.threat_name, item.severity, item.quarantined_at,
            size, item.owner_sid, item.file_owner_sid, wide(item.file_group), wide(item.file_mode),
            item.file_modified_ns);
  if (!done) return std::unexpected(done.error());
  return {};
}

// The current status is not tested, so an item that is already restored gives true again, as
// SQLite counts matched rows even when the value stays the same. An unknown id gives false, not an
// error.
DbResult<bool> mark_quarantine_restored(Database& database, std::string_view id) {
  return write(database, "UPDATE quarantine_items SET status = 'restored' WHERE id = ?1", id);
}

// The row goes whatever its status; false means that no row had this id.
DbResult<bool> delete_quarantine_item(Database& database, std::string_view id) {
  return write(database, "DELETE FROM quarantine_items WHERE id = ?1", id);
}

}  // namespace app_lib::db::sqlite
