#include "store/db/activity.h"

#include <algorithm>

namespace app_lib::db::activity {

DbResult<void> add(Database& database, std::string_view kind, std::string_view status, bool done,
                   std::string_view message) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  const std::string id = new_row_id();
  const std::string at = stored_time_now();
  {
    auto stmt = (*writer)->prepare(
        "INSERT INTO activity_log (id, kind, status, done, message, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(id, kind, status, done, message, at); !bound)
      return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran) return ran;
  }
  auto stmt = (*writer)->prepare(
      "DELETE FROM activity_log WHERE id NOT IN (SELECT id FROM activity_log ORDER BY at DESC, rowid DESC "
      "LIMIT ?1)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(kMostLines); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

DbResult<std::vector<ActivityEntry>> list(Database& database, std::uint32_t limit) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  auto stmt = (*writer)->prepare(
      "SELECT id, kind, status, done, message, at FROM activity_log ORDER BY at DESC, rowid DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(std::min(limit, kMostLines)); !bound) return std::unexpected(bound.error());
  return collect_rows(*stmt, [](Statement& row) -> std::optional<ActivityEntry> {
    auto id = row.text(0);
    auto kind = row.text(1);
    auto status = row.text(2);
    auto done = row.integer(3);
    auto message = row.text(4);
    auto at = row.text(5);
    if (!id || !kind || !status || !done || !message || !at) return std::nullopt;
    return ActivityEntry{std::move(*id), std::move(*kind),    std::move(*status),
                         *done != 0,     std::move(*message), std::move(*at)};
  });
}

}  // namespace app_lib::db::activity
