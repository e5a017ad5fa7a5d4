#include "engine/backup_vault/vault.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/hasher.h"
#include "lib/error.h"
#include "lib/log.h"
#include "lib/shared.h"
#include "lib/uuid.h"
#include "platform/fs.h"
#include "platform/system_info.h"
#include "records/datetime.h"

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
  const std::uint64_t count = user.kept.size() + (with_uploads ? user.uploads.size() : 0);
  if (count >= max_versions) {
    return std::unexpected(fmt::format(
        "No more versions can be kept: there are {}, the most there can be. Delete some you no longer need.",
        grouped(max_versions)));
  }
  std::uint64_t used = std::max(size, kLeastCounted);
  for (const auto& v : user.kept) used += std::max(v.size_bytes, kLeastCounted);
  if (with_uploads)
    for (const auto& [id, up] : user.uploads) used += std::max(up.size, kLeastCounted);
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

namespace {
// An account's loaded state, held under its lock for the object's life.
struct LockedAccount {
  BackupVault::Account account;
  std::unique_lock<std::mutex> lock;
  UserVault* user = nullptr;
};

std::expected<LockedAccount, std::string> locked(BackupVault& vault, std::string_view key) {
  auto account = vault.user_vault(key);
  if (!account) return std::unexpected(account.error());
  LockedAccount out{std::move(*account), {}, nullptr};
  out.user = &vault.lock_loaded(out.account, out.lock);
  return out;
}

std::expected<Upload*, std::string> under_way(UserVault& user, std::string_view upload) {
  auto it = user.uploads.find(upload);
  if (it == user.uploads.end()) return std::unexpected(std::string("That backup is not under way."));
  return &it->second;
}

bool names_a_file(std::string_view path) {
  if (path.empty() || path.size() > 1024 || path.find('\0') != std::string_view::npos) return false;
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return !name.empty() && name != "." && name != "..";
}
}  // namespace

std::expected<std::string, std::string> BackupVault::begin(std::string_view key,
                                                           std::string_view original_path, std::uint64_t size,
                                                           std::optional<std::string> backed_up_at,
                                                           std::optional<std::uint32_t> restoring) {
  if (!names_a_file(original_path)) return std::unexpected(std::string("That is not a file's name."));
  if (size > kLargestFile) return std::unexpected(std::string("Files larger than 100 MB are not backed up."));
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  UserVault& user = *held->user;
  const auto* account = &held->account;
  if (user.uploads.size() >= kUploadsAtOnce)
    return std::unexpected(std::string("Too many backups are being made at once. Try again in a moment."));
  if (auto room = check_limits(user, size, true); !room) return std::unexpected(room.error());
  const fs::path incoming = account->folder / "incoming";
  std::error_code ec;
  fs::create_directories(incoming, ec);
  if (ec) return std::unexpected("The backup could not be written: " + IoError::from(ec).display());
  if (auto room = check_disk_room(incoming, size); !room) return std::unexpected(room.error());
  const std::string id = new_uuid();
  Upload up{
      std::string(original_path), incoming / (id + ".part"), std::move(backed_up_at), restoring, size, 0};
  if (auto made = platform::fs::replace_file(up.part, ""); !made)
    return std::unexpected("The backup could not be written: " + made.error().display());
  user.uploads.emplace(id, std::move(up));
  return id;
}

std::expected<void, std::string> BackupVault::write_piece(std::string_view key, std::string_view upload,
                                                          std::uint64_t offset,
                                                          std::span<const std::uint8_t> bytes) {
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  auto found = under_way(*held->user, upload);
  if (!found) return std::unexpected(found.error());
  Upload& up = **found;
  if (offset != up.received) return std::unexpected(std::string("A piece of the backup came out of order."));
  if (bytes.size() > kLargestPiece) return std::unexpected(std::string("That piece is too large."));
  if (up.received + bytes.size() > up.size)
    return std::unexpected(std::string("The file is larger than it was when the backup began."));
  std::ofstream out(up.part, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out)
    return std::unexpected(
        std::string("The backup could not be written: the part file did not take the bytes"));
  up.received += bytes.size();
  return {};
}

std::expected<KeptVersion, std::string> BackupVault::finish(std::string_view key, std::string_view upload,
                                                            std::string_view sha256) {
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  UserVault& user = *held->user;
  const auto* account = &held->account;
  auto found = under_way(user, upload);
  if (!found) return std::unexpected(found.error());
  const Upload up = **found;
  if (up.received < up.size)
    return std::unexpected(std::string("The backup ended before all of the file arrived."));
  std::error_code ec;
  auto drop_upload = [&] {
    fs::remove(up.part, ec);
    user.uploads.erase(std::string(upload));
  };
  auto digest = file_sha256_hex(up.part);
  if (!digest) {
    drop_upload();
    return std::unexpected("The backup could not be checked: " + digest.error());
  }
  if (*digest != text::ascii_lower(sha256)) {
    drop_upload();
    return std::unexpected(std::string("The backup's bytes are not the file's: it was not kept."));
  }
  std::uint32_t version = 1;
  for (const auto& k : user.kept)
    if (k.original_path == up.original_path) version = std::max(version, k.version + 1);
  const std::string now = DateTime::now().to_rfc3339_offset();
  KeptVersion record{
      std::string(upload), up.original_path, version, up.size, *digest, up.backed_up_at.value_or(now), now};
  // Record first, then the bytes: a crash in between leaves a record without
  // contents, which the next load removes.
  if (auto written = write_record(account->folder, record); !written) {
    drop_upload();
    return std::unexpected(written.error());
  }
  fs::rename(up.part, account->folder / (record.id + ".bak"), ec);
  if (ec) {
    const std::string why = IoError::from(ec).display();
    (void)delete_version_files(account->folder, record.id);
    drop_upload();
    return std::unexpected("The backup could not be kept: " + why);
  }
  user.uploads.erase(std::string(upload));
  user.kept.push_back(record);
  return record;
}

std::expected<void, std::string> BackupVault::abandon(std::string_view key, std::string_view upload) {
  auto held = locked(*this, key);
  if (!held) return std::unexpected(held.error());
  auto found = under_way(*held->user, upload);
  if (!found) return std::unexpected(found.error());
  std::error_code ec;
  fs::remove((*found)->part, ec);
  held->user->uploads.erase(std::string(upload));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> BackupVault::read(std::string_view key,
                                                                        std::string_view id,
                                                                        std::uint64_t offset,
                                                                        std::uint64_t len) {
  fs::path folder;
  {
    auto held = locked(*this, key);
    if (!held) return std::unexpected(held.error());
    const auto& kept = held->user->kept;
    if (std::none_of(kept.begin(), kept.end(), [&](const KeptVersion& k) { return k.id == id; }))
      return std::unexpected(std::string("No such backup."));
    folder = held->account.folder;
  }
  // The bytes are read with the account's lock released.
  auto file = platform::fs::ReadFile::open(folder / (std::string(id) + ".bak"));
  if (!file) return std::unexpected("The backup could not be read: " + file.error().display());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(len, kLargestPiece)));
  auto got = file->read_at(offset, out);
  if (!got) return std::unexpected("The backup could not be read: " + got.error().display());
  out.resize(*got);
  return out;
}

std::expected<KeptVersion, std::string> BackupVault::remove(std::string_view key, std::string_view id) {
  auto account = user_vault(key);
  if (!account) return std::unexpected(account.error());
  std::unique_lock<std::mutex> lock;
  UserVault& user = lock_loaded(*account, lock);
  auto it =
      std::find_if(user.kept.begin(), user.kept.end(), [&](const KeptVersion& k) { return k.id == id; });
  if (it == user.kept.end()) return std::unexpected(std::string("No such backup."));
  if (auto gone = delete_version_files(account->folder, id); !gone) return std::unexpected(gone.error());
  KeptVersion record = *it;
  user.kept.erase(it);
  return record;
}

}  // namespace app_lib::engine::backup_vault
