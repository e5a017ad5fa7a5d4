#include "engine/backup_vault/requests.h"

#include "seal/seal.h"

namespace app_lib::engine::backup_vault {

namespace {
template <class T>
Handled as_value(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return codec::to_value(*result);
  }
}
}  // namespace

Handled handle_list(BackupVault& vault, std::string_view account) {
  return as_value(vault.list(account));
}

Handled handle_begin(BackupVault& vault, std::string_view account, const BeginRequest& request) {
  return as_value(
      vault.begin(account, request.original_path, request.size, request.backed_up_at, request.restoring));
}

Handled handle_piece(BackupVault& vault, std::string_view account, const PieceRequest& request) {
  auto bytes = seal::base64_decode(request.data);
  if (!bytes) return std::unexpected(std::string("That piece of the backup could not be read."));
  return as_value(vault.write_piece(account, request.upload, request.offset, *bytes));
}

Handled handle_keep(BackupVault& vault, std::string_view account, const KeepRequest& request) {
  return as_value(vault.finish(account, request.upload, request.sha256));
}

Handled handle_abandon(BackupVault& vault, std::string_view account, const UploadRequest& request) {
  return as_value(vault.abandon(account, request.upload));
}

Handled handle_read(BackupVault& vault, std::string_view account, const ReadRequest& request) {
  auto bytes = vault.read(account, request.id, request.offset, request.len);
  if (!bytes) return std::unexpected(bytes.error());
  return json::Value(seal::base64_encode(*bytes));
}

Handled handle_delete(BackupVault& vault, std::string_view account, bool approved,
                      const VersionRequest& request) {
  if (!approved) return std::unexpected(std::string(kNeedsApproval));
  return as_value(vault.remove(account, request.id));
}

}  // namespace app_lib::engine::backup_vault
