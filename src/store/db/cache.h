// The rows behind the file-hash cache: per file path the hashes computed for it
// with the file's modification time and size. SQLite's rowid gives the order of
// insertion, which serves as age (a replaced row gets a new rowid). A path is
// keyed by its own bytes: stored as text when they are valid UTF-8 (so the
// table reads as it always has), as a BLOB of the same bytes otherwise, so two
// names that differ only in bytes that are not UTF-8 never share a row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/db/database.h"

namespace app_lib::db::sqlite {

struct CachedFileHash {
  std::string hash;
  std::optional<std::string> md5;
  std::int64_t modified_at = 0;
  std::int64_t size = 0;
  bool operator==(const CachedFileHash&) const = default;
};

// Every row; a row that cannot be read is left out.
DbResult<std::unordered_map<std::string, CachedFileHash>> cache_load_all(Database& database);
// Hands every row to `take` as it is read, path first, so a caller that keeps
// the rows in its own form never holds the whole table twice; a row that
// cannot be read is left out.
DbResult<void> cache_each(Database& database,
                          const std::function<void(std::string path, CachedFileHash row)>& take);
// Inserts or replaces the row of the path.
DbResult<void> cache_put(Database& database, std::string_view path, const CachedFileHash& entry);
// Inserts or replaces the rows of several paths in one transaction (none is
// written when one fails).
DbResult<void> cache_put_many(Database& database,
                              std::span<const std::pair<std::string, CachedFileHash>> rows);
DbResult<std::uint64_t> cache_count(Database& database);
// Up to `limit` (rowid, path) pairs after the rowid, in rowid order.
DbResult<std::vector<std::pair<std::int64_t, std::string>>> cache_walk(Database& database, std::int64_t after,
                                                                       std::int64_t limit);
// The `limit` oldest paths.
DbResult<std::vector<std::string>> cache_oldest(Database& database, std::int64_t limit);
// Deletes the rows of the paths in one transaction (none stays deleted when one
// fails); gives the rows deleted.
DbResult<std::uint64_t> cache_remove_paths(Database& database, std::span<const std::string> paths);
DbResult<void> cache_clear(Database& database);

}  // namespace app_lib::db::sqlite
