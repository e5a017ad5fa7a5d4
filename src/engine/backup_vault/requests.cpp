/*
 * Turns each backup request into one call on the vault and the vault's outcome into JSON or an
 * error string. handle_backup_request picks the handler by the request's type. An upload runs as
 * begin, then pieces in offset order, then keep or abandon, tied together by the id that begin
 * answers. The handlers hold no state of their own: uploads, limits and locks live in the vault.
 */
#include "engine/backup_vault/requests.h"

#include "store/seal/seal.h"

namespace app_lib::engine::backup_vault {

namespace {
template <class T>
Handled as_value(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  // Tested before the branch on T, so a void result's failure is still reported; its success
  // becomes a default json::Value.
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

Handled handle_begin(BackupVault& vault, std::string_view account, const ops::BackupBegin& request) {
  return as_value(vault.begin(account, request.original_path, request.size, request.backed_up_at,
                              request.restoring,
                              SourceFacts{request.mode, request.modified_ns, request.folder_mode,
                                          request.folder_modified_ns, request.tree_folders}));
}

Handled handle_piece(BackupVault& vault, std::string_view account, const ops::BackupPiece& request) {
  // The decoded bytes go into a buffer kept from earlier pieces, which the
  // vault gives back once it is done with them.
  std::vector<std::uint8_t> bytes = vault.piece_buffers().take();
  // On a decoding failure the vault's upload is untouched, so the same offset can be sent again.
  if (!seal::base64_decode_into(request.data, bytes)) {
    vault.piece_buffers().give(std::move(bytes));
    return std::unexpected(std::string("That piece of the backup could not be read."));
  }
  // The offset must equal the bytes already received: after pieces of 1000 and 500 bytes, the next
  // is 1500.
  return as_value(vault.write_piece(account, request.upload, request.offset, std::move(bytes)));
}

Handled handle_keep(BackupVault& vault, std::string_view account, const ops::BackupKeep& request) {
  // A failed check, such as a digest mismatch, still ends the upload, so a retry starts again from
  // begin.
  return as_value(vault.finish(account, request.upload, request.sha256));
}

Handled handle_abandon(BackupVault& vault, std::string_view account, const ops::BackupAbandon& request) {
  // An upload id the vault doesn't hold counts as success, so abandoning twice is harmless.
  return as_value(vault.abandon(account, request.upload));
}

Handled handle_read(BackupVault& vault, std::string_view account, const ops::BackupRead& request) {
  // May return fewer bytes than asked: offset 8 and length 100 on a 10-byte version give 2.
  auto bytes = vault.read(account, request.id, request.offset, request.len);
  if (!bytes) return std::unexpected(bytes.error());
  return json::Value(seal::base64_encode(*bytes));
}

Handled handle_delete(BackupVault& vault, std::string_view account, const ops::BackupDelete& request) {
  return as_value(vault.remove(account, request.id));
}

std::optional<Handled> handle_backup_request(BackupVault& vault, std::string_view account,
                                             const protection_service::Request& request) {
  return std::visit(
      [&](const auto& op) -> std::optional<Handled> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, ops::BackupList>) {
          return handle_list(vault, account);
        } else if constexpr (std::is_same_v<Op, ops::BackupBegin>) {
          return handle_begin(vault, account, op);
        } else if constexpr (std::is_same_v<Op, ops::BackupPiece>) {
          return handle_piece(vault, account, op);
        } else if constexpr (std::is_same_v<Op, ops::BackupKeep>) {
          return handle_keep(vault, account, op);
        } else if constexpr (std::is_same_v<Op, ops::BackupAbandon>) {
          return handle_abandon(vault, account, op);
        } else if constexpr (std::is_same_v<Op, ops::BackupRead>) {
          return handle_read(vault, account, op);
        } else if constexpr (std::is_same_v<Op, ops::BackupDelete>) {
          return handle_delete(vault, account, op);
        } else {
          // An empty optional means another kind of request, unlike a Handled holding an error.
          return std::nullopt;
        }
      },
      request.value);
}

}  // namespace app_lib::engine::backup_vault
