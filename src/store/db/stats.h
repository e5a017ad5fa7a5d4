// The app's running totals (the one row of `app_stats`) and the history of the
// updates that were applied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"
#include "base/records/scan.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

using engine::scanner::AppStats;

// The totals; a NULL, negative or unreadable figure reads as 0. A missing row
// (it is seeded at every opening) fails with "Query returned no rows".
DbResult<AppStats> app_stats(Database& database);
// Writes all four figures.
DbResult<void> save_app_stats(Database& database, const AppStats& stats);
// Reads the totals, lets `change` alter them and writes them back inside one
// transaction that holds the file's write lock, so no other writer (of this or
// another process) can slip an update in between and have it lost. Gives the
// totals as written.
DbResult<AppStats> update_app_stats(Database& database, const std::function<void(AppStats&)>& change);

// One row of `update_history`.
struct UpdateHistoryEntry {
  std::string id;  // random version 4 UUID
  std::string update_type;
  std::string version;
  std::string description;
  std::string status;
  std::string applied_at;  // RFC 3339 in UTC with the offset +00:00
  bool operator==(const UpdateHistoryEntry&) const = default;
};

// The newest rows by `applied_at`, at most `limit`.
DbResult<std::vector<UpdateHistoryEntry>> update_history(Database& database, std::uint32_t limit);
// Adds a row with a new id and the current time.
DbResult<void> add_update_history(Database& database, std::string_view update_type, std::string_view version,
                                  std::string_view description, std::string_view status);

}  // namespace app_lib::db::sqlite

template <>
struct app_lib::codec::RecordInfo<app_lib::db::sqlite::UpdateHistoryEntry> {
  using T = app_lib::db::sqlite::UpdateHistoryEntry;
  static constexpr std::string_view name = "UpdateHistoryEntry";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),           field("update_type", &T::update_type),
                 field("version", &T::version), field("description", &T::description),
                 field("status", &T::status),   field("applied_at", &T::applied_at)};
};
