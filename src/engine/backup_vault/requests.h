// The backup vault's requests over the protection pipe, each a typed record
// with a handler the service's dispatcher calls. The caller's account key is a
// parameter the dispatcher fills from the connection's peer, never a field of
// the request, so one account can only reach its own store. Bytes travel as
// standard base64 text. Every failure is the vault's sentence unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/backup_vault/vault.h"
#include "records/record.h"

namespace app_lib::engine::backup_vault {

struct BeginRequest {
  std::string original_path;
  std::uint64_t size = 0;
  std::optional<std::string> backed_up_at;
  std::optional<std::uint32_t> restoring;
};
struct PieceRequest {
  std::string upload;
  std::uint64_t offset = 0;
  std::string data;  // base64
};
struct KeepRequest {
  std::string upload;
  std::string sha256;
};
struct UploadRequest {
  std::string upload;
};
struct ReadRequest {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};
struct VersionRequest {
  std::string id;
};

inline constexpr std::string_view kNeedsApproval =
    "Deleting a protected backup needs an administrator's approval.";

// `account` is the caller's account key as the dispatcher knows it.
using Handled = std::expected<json::Value, std::string>;
Handled handle_list(BackupVault& vault, std::string_view account);
Handled handle_begin(BackupVault& vault, std::string_view account, const BeginRequest& request);
Handled handle_piece(BackupVault& vault, std::string_view account, const PieceRequest& request);
Handled handle_keep(BackupVault& vault, std::string_view account, const KeepRequest& request);
Handled handle_abandon(BackupVault& vault, std::string_view account, const UploadRequest& request);
Handled handle_read(BackupVault& vault, std::string_view account, const ReadRequest& request);
// `approved`: the caller is an administrator or brought an approval.
Handled handle_delete(BackupVault& vault, std::string_view account, bool approved,
                      const VersionRequest& request);

}  // namespace app_lib::engine::backup_vault

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::BeginRequest> {
  using T = app_lib::engine::backup_vault::BeginRequest;
  static constexpr std::string_view name = "BackupBegin";
  static constexpr auto fields =
      std::tuple{field("original_path", &T::original_path), field("size", &T::size),
                 field("backed_up_at", &T::backed_up_at, codec::kDefault),
                 field("restoring", &T::restoring, codec::kDefault)};
};
template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::PieceRequest> {
  using T = app_lib::engine::backup_vault::PieceRequest;
  static constexpr std::string_view name = "BackupPiece";
  static constexpr auto fields =
      std::tuple{field("upload", &T::upload), field("offset", &T::offset), field("data", &T::data)};
};
template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::KeepRequest> {
  using T = app_lib::engine::backup_vault::KeepRequest;
  static constexpr std::string_view name = "BackupKeep";
  static constexpr auto fields = std::tuple{field("upload", &T::upload), field("sha256", &T::sha256)};
};
template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::UploadRequest> {
  using T = app_lib::engine::backup_vault::UploadRequest;
  static constexpr std::string_view name = "BackupAbandon";
  static constexpr auto fields = std::tuple{field("upload", &T::upload)};
};
template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::ReadRequest> {
  using T = app_lib::engine::backup_vault::ReadRequest;
  static constexpr std::string_view name = "BackupRead";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("offset", &T::offset), field("len", &T::len)};
};
template <>
struct app_lib::codec::RecordInfo<app_lib::engine::backup_vault::VersionRequest> {
  using T = app_lib::engine::backup_vault::VersionRequest;
  static constexpr std::string_view name = "BackupDelete";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
