#include "app/commands/reveal_lookups.h"

#include <memory>

#include "base/args.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::reveal {

namespace {

using Found = std::expected<std::optional<std::string>, std::string>;

// The path of the first row whose id is `id`, or the list's error text.
template <class Rows, class PathOf>
Found path_by_id(const Rows& rows, const std::string& id, PathOf path_of) {
  if (!rows) return std::unexpected(error_text(rows.error()));
  for (const auto& row : *rows) {
    if (row.id == id) return std::optional<std::string>(path_of(row));
  }
  return std::optional<std::string>();
}

}  // namespace

std::optional<Found> stored_path(std::string_view kind, ipc::Invoke& call, const std::string& id) {
  if (kind != "detection" && kind != "quarantine" && kind != "exclusion") return std::nullopt;
  auto database = call.state<db::Database>("db");
  if (!database) return Found(std::unexpected(database.error()));
  db::Database& store = **database;
  // The protection service keeps no lists of its own in this build, so the
  // database's rows are the lists the pages show.
  if (kind == "detection") {
    // Any row of the threat log: older detections and the monitors' alerts
    // too, not only the newest finding of each file.
    auto row = db::sqlite::threat_log_entry(store, id);
    if (!row) return Found(std::unexpected(error_text(row.error())));
    if (!*row) return Found(std::optional<std::string>());
    return Found(std::optional<std::string>((*row)->path_bytes.value_or((*row)->path)));
  }
  if (kind == "quarantine") {
    return path_by_id(db::sqlite::quarantined_items(store), id,
                      [](const auto& row) { return row.original_path; });
  }
  return path_by_id(db::exclusions::list(store), id, [](const auto& row) { return row.path; });
}

}  // namespace app_lib::commands::reveal
