// The backup vault in the protection service: one vault over the service's
// "backups" folder, every account's store loaded (and its leftovers tidied)
// on a thread of its own once the service starts, and the seven pipe requests
// by which a person's app keeps, lists, reads back and deletes versions of
// the person's files. The account is always the connection's caller.
#pragma once

#include <memory>

#include "engine/backup_vault/vault.h"
#include "service/protection/dispatch.h"
#include "service/protection/host.h"

namespace app_lib::protection_service::host {

// The handlers of "backup_list", "backup_begin", "backup_piece",
// "backup_keep", "backup_abandon", "backup_read" and "backup_delete" over a
// vault of the host's backups folder.
void add_backup_handlers(DispatchParts& parts, ProtectionHost& host);

// The same handlers over a vault given; the vault's stores are not loaded here.
void add_backup_handlers(DispatchParts& parts, std::shared_ptr<engine::backup_vault::BackupVault> vault);

}  // namespace app_lib::protection_service::host
