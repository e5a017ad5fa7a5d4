#include "app/commands/reveal_lookups.h"

#include <memory>

#include "app/commands/backup.h"
#include "app/commands/exclusions.h"
#include "app/commands/history.h"
#include "app/commands/settings.h"
#include "base/args.h"
#include "base/lists.h"
#include "engine/optimizer/startup.h"
#include "engine/quarantine/quarantine.h"
#include "engine/vault/vault.h"
#include "store/db/database.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::reveal {

namespace {

using Found = std::expected<std::optional<std::string>, std::string>;

// The start-up entry whose scope, a colon and its name equal the id, listed
// afresh.
Found startup_path(const std::string& id) {
  auto item = optimizer::find_startup_item_by_key(optimizer::startup_items(false), id);
  if (!item) return std::optional<std::string>();
  return std::optional<std::string>(std::move(item->path));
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
  auto entry = lists::find_backup_entry(entries, id);
  if (!entry) return std::optional<std::string>();
  return std::optional<std::string>(std::move(entry->original_path));
}

// The path a detection row names.
std::string detection_path(const db::ThreatLogEntry& row) {
  return row.path_bytes.value_or(row.path);
}

// A detection: among the service's rows while it answers (the history page
// lists those first), else any row of the app's own threat log, older
// detections and the monitors' alerts too.
Found detection_path(ipc::Invoke& call, const std::string& id) {
  auto p = settings::database_and_link(call);
  if (!p) return std::unexpected(p.error());
  if (p->link->is_up()) {
    auto theirs = settings::ask_data_as<std::vector<db::ThreatLogEntry>>(
        *p->link, protection_service::ops::Detections{history::kMostRows});
    if (!theirs) return std::unexpected(theirs.error());
    for (const auto& row : *theirs) {
      if (row.id == id) return std::optional<std::string>(detection_path(row));
    }
  }
  auto row = db::sqlite::threat_log_entry(*p->database, id);
  if (!row) return std::unexpected(error_text(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(detection_path(**row));
}

// A quarantined item: in the list the quarantine page shows, the service's
// items with the app's own that its vault still holds.
Found quarantine_path(ipc::Invoke& call, const std::string& id) {
  auto database = call.state<db::Database>("db");
  if (!database) return std::unexpected(database.error());
  auto vault = call.state<engine::vault::Vault>("vault");
  if (!vault) return std::unexpected(vault.error());
  auto link = call.state<settings::ProtectionLink>("link");
  if (!link) return std::unexpected(link.error());
  auto items = commands::quarantine::list_items(**database, **vault, **link);
  if (!items) return std::unexpected(items.error());
  auto item = lists::find_quarantine_item(*items, id);
  if (!item) item = lists::find_quarantine_item_by_key(*items, id);
  if (!item) return std::optional<std::string>();
  return std::optional<std::string>(std::move(item->original_path));
}

// An exclusion: in the list in force, as the exclusions page shows it.
Found exclusion_path(ipc::Invoke& call, const std::string& id) {
  auto exclusions = exclusions::hand_to_service(call);
  if (!exclusions) return std::unexpected(exclusions.error());
  auto exclusion = lists::find_exclusion_by_id(*exclusions, id);
  if (!exclusion) return std::optional<std::string>();
  return std::optional<std::string>(std::move(exclusion->path));
}

}  // namespace

std::optional<Found> stored_path(std::string_view kind, ipc::Invoke& call, const std::string& id) {
  if (kind == "startup") return startup_path(id);
  if (kind == "backup") return backup_path(call, id);
  if (kind == "detection") return detection_path(call, id);
  if (kind == "quarantine") return quarantine_path(call, id);
  if (kind == "exclusion") return exclusion_path(call, id);
  return std::nullopt;
}

}  // namespace app_lib::commands::reveal
