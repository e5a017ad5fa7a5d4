#include "app/commands/reveal_lookups.h"

#include <memory>

#include "app/commands/backup.h"
#include "base/args.h"
#include "engine/optimizer/startup.h"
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

// The start-up entry whose scope, a colon and its name equal the id, listed
// afresh.
Found startup_path(const std::string& id) {
  for (const auto& item : optimizer::startup_items(false)) {
    if (item.scope + ":" + item.name == id) return std::optional<std::string>(item.path);
  }
  return std::optional<std::string>();
}

// The backed-up file whose original path equals the id: in the service's
// store while it answers, else in the app's own backup index.
Found backup_path(ipc::Invoke& call, const std::string& id) {
  std::vector<engine::backup::BackupEntry> entries;
  if (auto vault = backup::vault_if_up(call)) {
    auto listed = engine::backup::service_list(*vault);
    if (!listed) return std::unexpected(listed.error());
    entries = std::move(*listed);
  } else {
    auto store = call.state<backup::SharedBackupManager>("backups");
    if (!store) return std::unexpected(store.error());
    auto guard = (*store)->lock();
    if (!guard) return std::unexpected(guard.error());
    entries = (**guard).entries();
  }
  for (const auto& entry : entries) {
    if (entry.original_path == id) return std::optional<std::string>(entry.original_path);
  }
  return std::optional<std::string>();
}

}  // namespace

std::optional<Found> stored_path(std::string_view kind, ipc::Invoke& call, const std::string& id) {
  if (kind == "startup") return startup_path(id);
  if (kind == "backup") return backup_path(call, id);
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
