#include "engine/backup_vault/vault.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/hasher.h"
#include "lib/error.h"
#include "lib/log.h"
#include "lib/shared.h"
#include "platform/fs.h"
#include "platform/system_info.h"

namespace app_lib::engine::backup_vault {

namespace fs = std::filesystem;

namespace {

auto vault_store_log() {
  return log::logger("app_lib::engine::backup_vault");
}

constexpr std::uint64_t kLeastCounted = 4096;
constexpr std::size_t kRecordLimit = 64 * 1024;

// 5000 as "5,000".
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

}  // namespace

bool is_account_key(std::string_view key) {
  if (key.empty() || key.size() > 184) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::expected<BackupVault::Account, std::string> BackupVault::user_vault(std::string_view key) {
  if (!is_account_key(key)) return std::unexpected(std::string(kBadAccount));
  std::lock_guard<std::mutex> lock(accounts_mutex_);
  auto it = accounts_.find(key);
  if (it == accounts_.end()) {
    Account account{root_ / std::string(key), std::make_shared<std::mutex>(), std::make_shared<UserVault>()};
    it = accounts_.emplace(std::string(key), std::move(account)).first;
  }
  return it->second;
}

UserVault& BackupVault::lock_loaded(const Account& account, std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock<std::mutex>(*account.mutex);
  UserVault& user = *account.state;
  if (user.loaded) return user;
  std::error_code ec;
  // Uploads never outlive the service.
  fs::remove_all(account.folder / "incoming", ec);
  std::vector<KeptVersion> loaded;
  std::set<std::string> contents;
  std::vector<std::string> records;
  fs::directory_iterator it(account.folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = text::from_path(it->path().filename());
      if (name.size() < 4) continue;
      if (name.ends_with(".bak")) {
        contents.insert(name.substr(0, name.size() - 4));
      } else if (name.ends_with(".json")) {
        records.push_back(name.substr(0, name.size() - 5));
      }
    }
    for (const auto& stem : records) {
      const fs::path record = account.folder / (stem + ".json");
      if (!contents.erase(stem)) {
        fs::remove(record, ec);
        continue;
      }
      auto text = platform::fs::read_text_up_to(record, kRecordLimit);
      if (!text) {
        vault_store_log()->warn("Backups: the record {} could not be read, so its version is left alone: {}",
                                stem, text.error().display());
        continue;
      }
      auto kept = codec::from_text<KeptVersion>(*text);
      if (!kept) {
        vault_store_log()->warn("Backups: the record {} could not be read, so its version is left alone: {}",
                                stem, kept.error().display());
        continue;
      }
      if (kept->id != stem) {
        vault_store_log()->warn("Backups: the record {} names another version; left alone", stem);
        continue;
      }
      loaded.push_back(std::move(*kept));
    }
    for (const auto& stem : contents) fs::remove(account.folder / (stem + ".bak"), ec);
  }
  user.kept = std::move(loaded);
  user.loaded = true;
  return user;
}

void BackupVault::load_all() {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto facts = platform::fs::facts_of(it->path());
    if (!facts || facts->kind != platform::fs::FileKind::folder) continue;
    auto account = user_vault(text::from_path(it->path().filename()));
    if (!account) continue;
    std::unique_lock<std::mutex> lock;
    (void)lock_loaded(*account, lock);
  }
}

std::expected<std::vector<KeptVersion>, std::string> BackupVault::list(std::string_view key) {
  auto account = user_vault(key);
  if (!account) return std::unexpected(account.error());
  std::vector<KeptVersion> copy;
  {
    std::unique_lock<std::mutex> lock;
    copy = lock_loaded(*account, lock).kept;
  }
  std::stable_sort(copy.begin(), copy.end(), [](const KeptVersion& a, const KeptVersion& b) {
    if (a.original_path != b.original_path) return a.original_path < b.original_path;
    return a.version < b.version;
  });
  return copy;
}

std::expected<void, std::string> BackupVault::check_limits(const UserVault& user, std::uint64_t size,
                                                           bool with_uploads) const {
  const std::uint64_t count = user.kept.size() + (with_uploads ? user.uploads : 0);
  if (count >= max_versions) {
    return std::unexpected(fmt::format(
        "No more versions can be kept: there are {}, the most there can be. Delete some you no longer need.",
        grouped(max_versions)));
  }
  std::uint64_t used = std::max(size, kLeastCounted);
  for (const auto& v : user.kept) used += std::max(v.size_bytes, kLeastCounted);
  if (with_uploads) used += user.upload_bytes;
  if (used > max_bytes)
    return std::unexpected(std::string("Backup storage limit reached (2 GB). Remove old backups."));
  return {};
}

std::expected<void, std::string> BackupVault::check_disk_room(const fs::path& incoming,
                                                              std::uint64_t size) const {
  const auto space = platform::system_info::disk_space(incoming);
  if (!space) return {};
  const std::uint64_t needed = size > UINT64_MAX - keep_free ? UINT64_MAX : size + keep_free;
  if (space->free_bytes < needed)
    return std::unexpected(
        std::string("The disk is nearly full, so nothing more is backed up until it has more room."));
  return {};
}

std::expected<void, std::string> write_record(const fs::path& folder, const KeptVersion& record) {
  const fs::path file = folder / (record.id + ".json");
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec)))
    return std::unexpected("The backup could not be kept: " +
                           IoError::from(std::make_error_code(std::errc::file_exists)).display());
  auto written = platform::fs::replace_file(file, codec::to_text(record));
  if (!written) {
    fs::remove(file, ec);
    return std::unexpected("The backup could not be kept: " + written.error().display());
  }
  return {};
}

std::expected<void, std::string> delete_version_files(const fs::path& folder, std::string_view id) {
  std::error_code ec;
  const fs::path record = folder / (std::string(id) + ".json");
  if (!fs::remove(record, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("The backup could not be deleted: " + IoError::from(ec).display());
  fs::remove(folder / (std::string(id) + ".bak"), ec);
  return {};
}

std::expected<std::string, std::string> file_sha256_hex(const fs::path& path) {
  auto digests = hasher::hash_file(path);
  if (!digests) return std::unexpected(digests.error().display());
  return digests->sha256;
}

}  // namespace app_lib::engine::backup_vault
