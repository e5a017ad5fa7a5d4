// The file's schema, brought up to date under the writer's lock at every
// opening. Every step is written so that running it again changes nothing, and
// the steps run in one fixed order on a new file and on a file of any older
// release alike. The schema version kept in the file's header only guards
// against the other direction: a file that a newer release has written is
// refused before anything touches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "store/db/connection.h"

namespace app_lib::db {

// The schema this release writes. Raised by one with every release that adds
// to the schema; older files carry a smaller number (0 before it was kept).
inline constexpr std::int64_t kSchemaVersion = 2;

// A column that a later release added to a table of the base schema, with the
// fixed statement that adds it.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view alter_statement;
};

// The added columns, in the order they are added.
std::span<const AddedColumn> added_columns();

// Fails with a sentence for the person when the file's schema version is newer
// than kSchemaVersion; reads the version only, so the file stays as it was.
DbResult<void> refuse_newer_schema(Connection& connection, const std::filesystem::path& file);

// The whole schema work on the writer (whose guard the caller holds): the base
// tables, the added columns, the threat-log indexes, the one-time cleanup of
// guessed alerts, the usage tables, and last the schema version.
DbResult<void> create_schema(Connection& connection);

// Adds the column when the table lacks it, and logs "Added column table.column".
DbResult<void> add_column_if_missing(Connection& connection, const AddedColumn& added);

// The column names of a table, in table order (an unreadable row is left out).
DbResult<std::vector<std::string>> collect_column(Connection& connection, std::string_view table);

// Deletes, once per file, the alerts that earlier releases wrote for camera,
// microphone and process events that were only guessed, and takes the
// process alerts back out of `threats_blocked`.
DbResult<void> cleanup_guessed_monitor_alerts(Connection& connection);

}  // namespace app_lib::db
