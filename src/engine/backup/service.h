// The desktop app's side of backups kept in the protection service's vault:
// a file sent in ordered pieces with a running digest and kept only when the
// vault's copy hashes the same, versions listed and deleted, a version read
// back in pieces and checked against its digest before anything is written,
// restores with the local store's keep rules, and the vault's figures.
//
// Every exchange is one request to the service; `Ask` sends it and gives the
// reply's data or the sentence of its refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/backup.h"
#include "base/records/protection_pipe.h"
#include "base/records/shell_results.h"
#include "engine/backup/store.h"
#include "engine/backup_vault/vault.h"

namespace app_lib::engine::backup {

using Ask = std::function<std::expected<json::Value, std::string>(const protection_service::Request&)>;

inline constexpr std::size_t kUploadPiece = 131072;
// Files a folder's restore from the vault reads back at once: as many as its
// back-up sends, so that the round trips and the writes of one overlap the
// others' as widely.
inline constexpr std::size_t kVaultRestoresAtOnce = backup_vault::kUploadsAtOnce;
inline constexpr std::uint32_t kReadPiece = 1048576;

// A kept version as the front end shows a backup entry (no reachable copy).
BackupEntry shown_as_entry(const KeptVersion& kept);

// Sends the file's bytes as a new version of `source_path`, with the file's
// mode and modification time and the facts of the folder it came from. Any
// failure after the upload began abandons it, except a failed keep.
std::expected<Kept, std::string> upload_version(const Ask& ask, std::string_view source_path,
                                                const std::filesystem::path& file,
                                                std::optional<std::uint32_t> restoring,
                                                std::optional<std::string> backed_up_at,
                                                const FolderFacts& folder = {},
                                                std::vector<FolderRecord> tree_folders = {});
// The version's bytes, read back whole and checked against its digest.
std::expected<std::vector<std::uint8_t>, std::string> read_version(const Ask& ask, const KeptVersion& kept);

// A new version of the file; `tree_folders` are the folders of the tree it
// is backed up with, kept on the version.
std::expected<BackupEntry, std::string> service_back_up_file(const Ask& ask, std::string_view path,
                                                             std::vector<FolderRecord> tree_folders = {});
// The plain files of the folder and, with `subfolders`, of every folder
// below it, a few uploads at once; every file the vault did not keep is in
// the answer's failures with the vault's sentence.
std::expected<FolderBackup, std::string> service_back_up_directory(const Ask& ask, std::string_view path,
                                                                   bool subfolders = false,
                                                                   const FolderProgress& progress = {});
// The path's versions (byte for byte), by ascending version.
std::expected<std::vector<KeptVersion>, std::string> service_versions_of(const Ask& ask, std::string_view path);
std::expected<std::vector<BackupEntry>, std::string> service_list(const Ask& ask);
std::expected<void, std::string> service_delete_version(const Ask& ask, std::string_view path,
                                                        std::uint32_t version);
std::expected<KeepResult, std::string> service_restore(const Ask& ask, std::string_view path,
                                                       std::optional<std::uint32_t> version, bool keep_current);
// Puts the newest version of every file kept inside the folder back at its
// own path, on the terms of `service_restore`, from one listing of the
// vault; the files are flushed once, then the folders written into take
// back their recorded mode and time.
std::expected<FolderRestore, std::string> service_restore_folder(const Ask& ask, std::string_view folder,
                                                                 bool keep_current);
// Puts a version into the chosen folder under its file name, on the terms of
// the local store's `restore_into`.
std::expected<std::filesystem::path, std::string> service_restore_into(const Ask& ask, std::string_view path,
                                                                       std::optional<std::uint32_t> version,
                                                                       const std::filesystem::path& folder);
std::expected<BackupTotals, std::string> service_statistics(const Ask& ask);

// The vault's counts in the backup status: distinct paths, versions, bytes
// and the newest copy time of the caller's kept versions.
std::expected<void, std::string> vault_counts_into(const Ask& ask, app_lib::backup::BackupStatus& status);

// Moves the local store's versions into the vault, by path and version; each
// one the vault kept is deleted from the local store, the others stay.
MoveOutcome move_local_versions(const Ask& ask, BackupManager& local);

}  // namespace app_lib::engine::backup
