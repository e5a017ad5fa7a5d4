// The quarantine vault: flagged files kept encrypted (AES-256-GCM, a fresh
// 12-byte nonce per item, the 16-byte tag after the ciphertext) in the folder
// `quarantine_vault` until they are restored or deleted for good. An item is
// `<id>.vault` (ciphertext and tag) beside `<id>.meta` (a `VaultMeta` as
// compact JSON). The key is sealed for the person (the desktop app's vault)
// or for the computer (the service's vault) and never written in the clear.
//
// Files are taken off the disk through one descriptor: the folder is opened
// with no link in its path and the file without following one, its bytes are
// hashed and encrypted in chunks as they are read (a large file never sits in
// memory), and its name is moved into a staging folder and checked to be the
// file that was read before it is removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/vault.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::user_access {
struct Identity;
struct FileOrigin;
}

namespace app_lib::engine::vault {

// Why a person's request did not take a file into the quarantine.
inline constexpr std::string_view kNotYoursToRemove =
    "This file is not yours to remove; an administrator can do this.";

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kVaultFolderName = "quarantine_vault";
inline constexpr std::string_view kSealedKeyName = ".vault_key.sealed";
inline constexpr std::string_view kPlainKeyName = ".vault_key";
inline constexpr std::string_view kBadItemId = "That is not a quarantine item's id.";
inline constexpr std::string_view kBadKey = "That is not a vault key.";
inline constexpr std::string_view kChangedHere =
    "The file has changed since it was scanned. Scan it again before quarantining it.";
inline constexpr std::string_view kTampered = "Vault file integrity check failed — file may be tampered";
inline constexpr std::string_view kBadNonce = "Invalid nonce in metadata";
// How long a restored path counts as just restored.
inline constexpr std::chrono::seconds kRecentRestore{30};
// The most bytes AES-GCM takes under one nonce.
inline constexpr std::uint64_t kMostCipherBytes = (std::uint64_t{1} << 36) - 32;

// Seals or opens a key: bytes in, bytes or an error text out.
using SealOp = std::function<std::expected<Bytes, std::string>(std::span<const std::uint8_t>)>;
// Reads one file of another vault by its name: bytes or an error text.
using ReadOp = std::function<std::expected<Bytes, std::string>(const std::string&)>;
// Whether the asking person owns the file at an original path.
using OwnerTest = std::function<bool(const std::filesystem::path&)>;

struct ItemPaths {
  std::filesystem::path vault_file;
  std::filesystem::path meta_file;
};

struct Restored {
  std::filesystem::path original_path;
  Bytes bytes;
};

// An item decrypted straight into a new file: its original path, the plain
// bytes' SHA-256 (lower-case hex) and the file, which holds every byte
// verified and is still to be committed.
struct RestoredFile {
  std::filesystem::path original_path;
  std::string sha256;
  std::optional<platform::fs::NewFile> file;
};

// The new file a restore writes into, for the item's original path; the
// error text otherwise.
using OpenTarget =
    std::function<std::expected<platform::fs::NewFile, std::string>(const std::filesystem::path& original)>;

struct HandOver {
  std::string key;        // 64 lower-case hex digits
  std::string vault_dir;  // the vault folder as text
};

// Checks a metadata text and the vault bytes against each other and decrypts
// them: the metadata must read ("Failed to parse meta: ..."), the SHA-256 of
// the vault bytes must be its `encrypted_hash` exactly (kTampered), its nonce
// 12 bytes (kBadNonce), and the tag must verify ("Decryption failed: ...").
std::expected<Restored, std::string> decrypt_verified(std::span<const std::uint8_t> key,
                                                      std::string_view meta,
                                                      std::span<const std::uint8_t> vault_bytes);

// The key as 64 lower-case hex digits, and back (kBadKey).
std::string key_text(std::span<const std::uint8_t> key);
std::expected<Bytes, std::string> key_from_text(std::string_view text);

class Vault {
 public:
  // The desktop app's vault over its data folder; touches no file. The key
  // is made, or read, on first use.
  static std::shared_ptr<Vault> open_app_vault(const std::filesystem::path& base);
  // The service's vault over its data folder, with its key loaded (or made
  // and sealed) at once through the given operations.
  static std::expected<std::shared_ptr<Vault>, std::string> load_or_create_key(
      const std::filesystem::path& base, const SealOp& seal, const SealOp& unseal);

  bool in_service() const { return in_service_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& key_file() const { return key_file_; }

  // The item's two files, or kBadItemId for an id that is not 1 to 64 ASCII
  // letters, digits and '-'.
  std::expected<ItemPaths, std::string> parse_item_id(std::string_view id) const;
  // The id is valid and its vault file exists.
  bool holds_item(std::string_view id) const;

  // Encrypts `bytes` into the item (replacing one with the same id).
  std::expected<ItemPaths, std::string> store_encrypted(const std::filesystem::path& original,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::string_view id);

  // Takes the file off the disk into the item; each gives the byte count.
  // No digest is compared.
  std::expected<std::uint64_t, std::string> read_for_quarantine(
      const std::filesystem::path& path, std::string_view id,
      platform::user_access::FileOrigin* origin = nullptr);
  // The file's SHA-256 must be `recorded` (the desktop app's refusal text).
  std::expected<std::uint64_t, std::string> quarantine_if_unchanged(
      const std::filesystem::path& path, std::string_view id, std::string_view recorded,
      platform::user_access::FileOrigin* origin = nullptr);
  // The same with the service's texts. With a person, only a file the
  // person could remove themselves is taken (kNotYoursToRemove otherwise).
  // `origin`, when given, receives the owner, group, mode and modification
  // time of the file taken.
  std::expected<std::uint64_t, std::string> quarantine_file(
      const std::filesystem::path& path, std::string_view id, std::string_view recorded,
      const platform::user_access::Identity* person = nullptr,
      platform::user_access::FileOrigin* origin = nullptr);
  // `quarantine_file` in the service's vault, `quarantine_if_unchanged` in the app's.
  std::expected<std::uint64_t, std::string> quarantine_checked(
      const std::filesystem::path& path, std::string_view id, std::string_view recorded,
      const platform::user_access::Identity* person = nullptr,
      platform::user_access::FileOrigin* origin = nullptr);

  // Decrypts the item; both files stay.
  std::expected<Restored, std::string> restore(std::string_view id);
  // Decrypts the item into the file `target` opens for its original path,
  // chunk by chunk, never holding it whole; both of the item's files stay.
  // The same checks and texts as `restore`, in the same order; on any
  // failure the new file is removed uncommitted.
  std::expected<RestoredFile, std::string> restore_to_file(std::string_view id, const OpenTarget& target);
  // After the file was written back: the item's files go and the path counts
  // as just restored.
  void finish_restore(std::string_view id, const std::filesystem::path& written);
  bool recently_restored(const std::filesystem::path& path) const;
  bool recently_restored(const std::filesystem::path& path, std::chrono::steady_clock::time_point now) const;

  // Removes the item's files; missing ones are no error.
  std::expected<void, std::string> delete_item(std::string_view id);

  // The key (made when there is none) and the folder, for the service.
  std::expected<HandOver, std::string> hand_over();
  // Copies an item of another vault into this one under this vault's key.
  std::expected<ItemPaths, std::string> import_item(std::string_view id, std::string_view key,
                                                    const ReadOp& read, const OwnerTest& owner);
  // The app's vault folder (when empty) and key file go; false when anything
  // stays (and always in the service's vault).
  bool tidy();

 private:
  Vault(const std::filesystem::path& base, bool in_service);
  enum class Check { None, AppHash, ServiceHash };
  // An item ready to decrypt: its metadata text, its vault file and the key.
  struct Opened {
    std::string meta;
    platform::fs::ReadFile file;
    Bytes key;
  };
  std::expected<Opened, std::string> open_item(std::string_view id);
  // The one quarantine of every entry point: the bytes read from the file's
  // held descriptor are hashed and encrypted into the vault as they are read
  // (checked against `recorded` when given), then the original is removed;
  // when it cannot be, the new vault files go again ("Could not remove ...").
  std::expected<std::uint64_t, std::string> quarantine_bytes(
      const std::filesystem::path& path, std::string_view id, std::optional<std::string> recorded,
      Check check, const platform::user_access::Identity* person = nullptr,
      platform::user_access::FileOrigin* origin = nullptr);
  // Under the state lock.
  std::expected<Bytes, std::string> key_for_use(std::optional<Bytes>& held);
  // Under the state lock: the key, the vault folder made and a fresh nonce.
  std::expected<Bytes, std::string> begin_store(std::optional<Bytes>& held, Bytes& nonce);
  std::expected<void, std::string> set_key_aside();

  std::filesystem::path base_;
  std::filesystem::path folder_;
  std::filesystem::path key_file_;
  std::filesystem::path plain_key_file_;
  bool in_service_ = false;
  Guarded<std::optional<Bytes>> key_;
  mutable Guarded<std::map<std::filesystem::path, std::chrono::steady_clock::time_point>> restored_;
};

}  // namespace app_lib::engine::vault
