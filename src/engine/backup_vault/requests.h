// The backup vault's requests over the protection pipe. The caller's account
// key is a parameter the dispatcher fills from the connection's peer, never a
// field of the request, so one account can only reach its own store. Bytes
// travel as standard base64 text. Every failure is the vault's sentence
// unchanged. Deleting needs an administrator or an approval: the dispatcher's
// frame checks that before the handler runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/records/protection_pipe.h"
#include "engine/backup_vault/vault.h"

namespace app_lib::engine::backup_vault {

namespace ops = protection_service::ops;

// `account` is the caller's account key as the dispatcher knows it.
using Handled = std::expected<json::Value, std::string>;
Handled handle_list(BackupVault& vault, std::string_view account);
Handled handle_begin(BackupVault& vault, std::string_view account, const ops::BackupBegin& request);
Handled handle_piece(BackupVault& vault, std::string_view account, const ops::BackupPiece& request);
Handled handle_keep(BackupVault& vault, std::string_view account, const ops::BackupKeep& request);
Handled handle_abandon(BackupVault& vault, std::string_view account, const ops::BackupAbandon& request);
Handled handle_read(BackupVault& vault, std::string_view account, const ops::BackupRead& request);
Handled handle_delete(BackupVault& vault, std::string_view account, const ops::BackupDelete& request);

// Any of the seven requests; none when the request is of another kind.
std::optional<Handled> handle_backup_request(BackupVault& vault, std::string_view account,
                                             const protection_service::Request& request);

}  // namespace app_lib::engine::backup_vault
