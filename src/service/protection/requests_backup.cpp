#include "service/protection/requests_backup.h"

#include <array>
#include <string_view>

#include "base/log.h"
#include "engine/backup_vault/requests.h"
#include "platform/process/thread.h"
#include "service/protection/host_dispatch.h"

namespace app_lib::protection_service::host {

namespace {

constexpr std::array<std::string_view, 7> kBackupVaultOps = {"backup_list",    "backup_begin", "backup_piece",
                                                             "backup_keep",    "backup_abandon",
                                                             "backup_read",    "backup_delete"};

}  // namespace

void add_backup_handlers(DispatchParts& parts, std::shared_ptr<engine::backup_vault::BackupVault> vault) {
  for (const std::string_view op : kBackupVaultOps) {
    parts.more_handlers[std::string(op)] = [vault](const Request& request, const Caller& caller,
                                                   const PathScope&) -> Handled {
      // The caller's own account, as the pipe server vouched for it; the
      // frame has already asked for an administrator or an approval where
      // the request needs one.
      auto answered = engine::backup_vault::handle_backup_request(*vault, caller.user_sid, request);
      if (!answered) return std::unexpected(not_served_text(request));
      if (!*answered) return std::unexpected(std::move(answered->error()));
      if ((*answered)->is_null()) return Reply::done();
      return Reply::data(std::move(**answered));
    };
  }
}

void add_backup_handlers(DispatchParts& parts, ProtectionHost& host) {
  auto vault = std::make_shared<engine::backup_vault::BackupVault>(host.backups_folder);
  add_backup_handlers(parts, vault);
  // Every account's store is read and tidied soon after the start, whether a
  // request for it comes or not.
  auto started = platform::thread::spawn_detached("backup-vault-load", [vault] { vault->load_all(); });
  if (!started)
    log::logger("app_lib::engine::backup_vault")
        ->warn("Backups: the stores were not read at the start: {}", started.error().display());
}

}  // namespace app_lib::protection_service::host
