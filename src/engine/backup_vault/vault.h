// The protection service's backup vault: one store per Windows account under
// the service's "backups" folder, each version kept as "{id}.bak" (its bytes)
// beside "{id}.json" (its KeptVersion record). The caller's account key comes
// from the service's request dispatcher, never from the request; one account
// never sees another's versions.
//
// This is the storage layer: the per-account state and its loading with the
// clean-up of leftovers, the listing, the room checks, and writing and
// deleting a version's files. The uploads and the reading back build on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/backup.h"

namespace app_lib::engine::backup_vault {

using backup::KeptVersion;

inline constexpr std::string_view kBadAccount = "Backups cannot be kept for that user.";

struct UserVault {
  std::vector<KeptVersion> kept;  // in load order, new versions appended
  std::size_t uploads = 0;        // uploads under way, counted by the room check
  std::uint64_t upload_bytes = 0;
  bool loaded = false;
};

// Whether the key can name an account's store: 1 to 184 ASCII letters, digits
// or "-".
bool is_account_key(std::string_view key);

class BackupVault {
 public:
  explicit BackupVault(std::filesystem::path root) : root_(std::move(root)) {}

  std::uint64_t max_versions = 5000;
  std::uint64_t max_bytes = 2147483648;  // 2 GiB per account
  std::uint64_t keep_free = 1073741824;  // 1 GiB left on the disk

  struct Account {
    std::filesystem::path folder;
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<UserVault> state;
  };
  // The account's store folder (not made here) and its state.
  std::expected<Account, std::string> user_vault(std::string_view key);
  // The account's state, loaded (and its leftovers tidied) on first use. The
  // caller holds `lock` for as long as it uses the state.
  UserVault& lock_loaded(const Account& account, std::unique_lock<std::mutex>& lock);
  // Loads every account store under the root.
  void load_all();
  // The account's versions by path (byte order), then version.
  std::expected<std::vector<KeptVersion>, std::string> list(std::string_view key);

  // The vault's own limits for a new version of `size` bytes; every version
  // counts as at least 4,096 bytes.
  std::expected<void, std::string> check_limits(const UserVault& user, std::uint64_t size,
                                                bool with_uploads) const;
  // Enough free disk for the version and `keep_free`; passes when the free
  // space cannot be read.
  std::expected<void, std::string> check_disk_room(const std::filesystem::path& incoming,
                                                   std::uint64_t size) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::mutex accounts_mutex_;
  std::map<std::string, Account, std::less<>> accounts_;
};

// Writes "{id}.json" (which must not exist yet) whole and flushed.
std::expected<void, std::string> write_record(const std::filesystem::path& folder, const KeptVersion& record);
// Deletes "{id}.json" (a missing one is no failure), then "{id}.bak".
std::expected<void, std::string> delete_version_files(const std::filesystem::path& folder,
                                                      std::string_view id);
// The file's SHA-256 in 64 KiB blocks, lower-case hex.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace app_lib::engine::backup_vault
