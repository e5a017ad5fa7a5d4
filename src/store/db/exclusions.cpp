/*
 * Stores exclusions in their table and keeps the handle's in-memory matcher in step with it. A
 * change runs its statement under the writer's lock, releases that lock, and then calls
 * refresh_index, which reads the whole table again and replaces the matcher. The table is
 * therefore the source of truth, and the matcher is never patched row by row.
 */
#include "store/db/exclusions.h"

#include "base/shared.h"
#include "platform/fs/path_compare.h"

namespace app_lib::db::exclusions {

namespace {
// The column numbers follow the SELECT in list_with_owners, so a change to one needs a change to
// the other. A NULL hash is a valid row without a hash, whereas a hash that is present but
// unreadable drops the row.
std::optional<OwnedExclusion> read_row(Statement& row) {
  auto id = row.text(0);
  auto kind = row.text(1);
  auto path = row.text(2);
  auto added_at = row.text(4);
  if (!id || !kind || !path || !added_at) return std::nullopt;
  std::optional<std::string> sha256;
  if (row.column_type(3) != ColumnType::Null) {
    sha256 = row.text(3);
    if (!sha256) return std::nullopt;
  }
  OwnedExclusion owned;
  static_cast<quarantine::Exclusion&>(owned) = {std::move(*id), std::move(*kind), std::move(*path),
                                                std::move(sha256), std::move(*added_at)};
  if (row.column_type(5) != ColumnType::Null) {
    owned.owner_sid = row.text(5);
    // An unreadable owner drops the row instead of leaving the owner empty, because a row without
    // an owner counts for everyone.
    if (!owned.owner_sid) return std::nullopt;
  }
  return owned;
}
}  // namespace

// Slashes are turned first so that a prefix written with "/" is recognised too: "//?/C:/" becomes
// "c:" and gives true, while "D:\Games" keeps its folder name and gives false. An empty path gives
// true as well.
bool is_whole_drive(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  key = text::lower_case(key);
  if (key.starts_with("\\\\?\\")) key.erase(0, 4);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key.empty() || (key.size() == 2 && key[1] == ':');
}

DbResult<quarantine::Exclusion> add(Database& database, std::string_view kind, std::string_view path,
                                    std::optional<std::string> sha256,
                                    const std::optional<std::string>& owner_sid) {
  quarantine::Exclusion row{new_row_id(), std::string(kind), std::string(path), std::move(sha256),
                            stored_time_now()};
  {
    // The block ends the statement and the guard before refresh_index, which needs the writer's
    // lock again.
    auto writer = lock_writer(database);
    if (!writer) return std::unexpected(writer.error());
    auto stmt = (*writer)->prepare(
        "INSERT INTO exclusions (id, kind, path, sha256, added_at, owner_sid) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(row.id, row.kind, row.path, row.sha256, row.added_at, owner_sid);
        !bound) {
      return std::unexpected(bound.error());
    }
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  if (auto refreshed = refresh_index(database); !refreshed) return std::unexpected(refreshed.error());
  return row;
}

// Unlike add_folder, this stores the path as given, without following links.
DbResult<quarantine::Exclusion> add_file(Database& database, std::string_view path, std::string_view sha256,
                                         const std::optional<std::string>& owner_sid) {
  return add(database, "file", path, text::lower_case(sha256), owner_sid);
}

std::string resolved_folder(std::string_view path) {
  return platform::fs::real_path_text(path);
}

DbResult<quarantine::Exclusion> add_folder(Database& database, std::string_view path) {
  // Links are followed before the drive test, so a folder link that leads to the root of a drive
  // is refused too. No owner is passed on, so a folder exclusion counts for everyone.
  const std::string folder = resolved_folder(path);
  if (is_whole_drive(folder)) return std::unexpected(AppError::config(std::string(kWholeDriveRefused)));
  return add(database, "folder", folder, std::nullopt);
}

DbResult<std::vector<OwnedExclusion>> list_with_owners(Database& database) {
  // The list is read on the writer's connection, not on the pool, so a caller must have released
  // its own WriterGuard first.
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare(
      "SELECT id, kind, path, sha256, added_at, owner_sid FROM exclusions ORDER BY added_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, read_row);
}

DbResult<std::vector<quarantine::Exclusion>> list(Database& database) {
  auto rows = list_with_owners(database);
  if (!rows) return std::unexpected(rows.error());
  // Building the plain records from the moved rows keeps only the base part, which leaves
  // owner_sid behind.
  return std::vector<quarantine::Exclusion>(std::make_move_iterator(rows->begin()),
                                            std::make_move_iterator(rows->end()));
}

DbResult<void> remove(Database& database, std::string_view id) {
  {
    auto writer = lock_writer(database);
    if (!writer) return std::unexpected(writer.error());
    auto stmt = (*writer)->prepare("DELETE FROM exclusions WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(bound.error());
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  return refresh_index(database);
}

DbResult<void> refresh_index(Database& database) {
  auto rows = list_with_owners(database);
  if (!rows) return std::unexpected(rows.error());
  // The rows are already read and the writer's lock released here, so the two locks are never held
  // together. The matcher is built under the index's write lock, so its readers see either the old
  // set or the new one.
  auto index = database.exclusion_index().write();
  if (!index) return {};
  **index = ExclusionMatcher::build(*rows, platform::fs::place_of, platform::fs::real_path_text);
  return {};
}

}  // namespace app_lib::db::exclusions
