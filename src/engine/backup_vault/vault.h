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

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/records/backup.h"
#include "base/records/datetime.h"
#include "engine/hasher.h"
#include "engine/trailing_hasher.h"
#include "platform/devices/system_info.h"
#include "platform/fs/file_sync.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::backup_vault {

using backup::Kept;
using backup::KeptVersion;

inline constexpr std::string_view kBadAccount = "Backups cannot be kept for that user.";

// The bytes of one upload as they arrive: the part file, which stays open
// from the upload's start to its end, and their running digest. One piece is
// written at a time, under `mutex`, with the account's lock released; an
// upload that ended (kept, dropped or failed) takes no more. Where the
// vault hashes behind, an upload of more than one piece is hashed `behind`
// the writing, on a thread of its own, which ends with the upload; else its
// pieces are hashed into `digest` as they are written.
struct UploadStream {
  std::mutex mutex;
  std::optional<platform::fs::AppendFile> file;
  hasher::Sha256 digest;
  std::uint64_t received = 0;
  std::uint64_t unflushed = 0;
  bool ended = false;
  std::unique_ptr<hasher::TrailingSha256> behind;
};

// One upload under way.
struct Upload {
  std::shared_ptr<UploadStream> stream;
  std::string original_path;
  std::filesystem::path part;
  std::optional<std::string> backed_up_at;
  std::optional<std::uint32_t> restoring;
  std::chrono::steady_clock::time_point started;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::uint32_t> folder_mode;
  std::optional<std::int64_t> folder_modified_ns;
  std::vector<backup::FolderRecord> tree_folders;
  std::uint64_t size = 0;
};

// What a version records of the file and its folder besides the bytes, as
// the app sends them with the upload's beginning.
struct SourceFacts {
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> modified_ns;
  std::optional<std::uint32_t> folder_mode;
  std::optional<std::int64_t> folder_modified_ns;
  std::vector<backup::FolderRecord> tree_folders;
};

// What every begin, keep and read of an account asks of its versions, kept
// up to date as they come and go, so that none of them passes over all the
// versions under the account's lock: the kept versions' ids, each path's
// version numbers (kept and pending) and the bytes they count for.
struct VersionTally {
  std::unordered_set<std::string> kept_ids;
  std::map<std::string, std::multiset<std::uint32_t>, std::less<>> numbers;
  std::uint64_t counted_bytes = 0;  // each version counts as at least 4,096 bytes
};

struct UserVault {
  std::vector<KeptVersion> kept;  // in load order, new versions appended
  std::map<std::string, Upload, std::less<>> uploads;
  // Versions numbered and being put on the disk, not yet answered as kept:
  // they count toward the limits and the numbering, and are listed once kept.
  std::vector<KeptVersion> pending;
  // Over `kept` and `pending`; `recount` makes it again after `kept` was
  // changed as a whole.
  VersionTally tally;
  // When the keep policy's verdict can next change: the next time a kept
  // version turns old. Until then a new version need not pass over them all
  // (a new version is never old, and removing one never dooms another).
  // None when no version can turn old.
  std::optional<DateTime> next_thinning;
  bool loaded = false;

  void recount();
  // The path's next version number: one past its highest kept or pending.
  std::uint32_t next_version(std::string_view original_path) const;
  bool holds(std::string_view id) const { return tally.kept_ids.contains(std::string(id)); }
  // A version numbered and on its way to the disk; then kept, or dropped.
  void add_pending(KeptVersion record);
  void keep_pending(std::string_view id);
  void drop_pending(std::string_view id);
};

// Flushes shared by the versions that wait on them: a caller waits until a
// round that began after its call has ended, and callers that arrive while
// one runs share the next. A round of at most `each_up_to` callers runs each
// one's own flush (`own`); a larger one runs the flush of the caller that
// starts it (`whole`) once for them all. A folder's names are flushed once
// for a round (`each_up_to` 0); the contents and records of versions kept
// together one by one when they are few, else with one flush of the file
// system that holds them, a single wait of the disk.
class SharedFlush {
 public:
  using Flush = std::function<std::expected<void, IoError>()>;
  explicit SharedFlush(std::size_t each_up_to = 0) : each_up_to_(each_up_to) {}
  std::expected<void, IoError> flush(const Flush& run) { return flush(run, run); }
  std::expected<void, IoError> flush(const Flush& own, const Flush& whole);

 private:
  struct Member {
    const Flush* own = nullptr;
    std::expected<void, IoError> result;
  };
  // A round's members wait on its own signal, so that the end of one round
  // wakes only its members and the one who starts the next.
  struct Round {
    bool done = false;
    std::vector<Member*> members;
    std::condition_variable ended;
  };
  const std::size_t each_up_to_;
  std::mutex mutex_;
  std::shared_ptr<Round> next_;
  bool running_ = false;
};

// The most versions kept together whose contents and records are flushed
// one by one.
inline constexpr std::size_t kContentsFlushedEach = 4;
// Past this many bytes bound for the disks, other programs are writing much:
// a flush of the whole file system would wait for their writes too (seconds
// under a heavy load), so each version flushes its own two files instead, at
// once with the others being kept. Of it, the vault's own uploads under way
// hold at most 8 MiB each not yet on its way (each starts its writeback every
// 8 MiB) and what the disk is writing of them.
inline constexpr std::uint64_t kWholeFlushBoundAtMost = std::uint64_t{256} << 20;

// Buffers for decoded pieces, handed out and given back piece after piece,
// so that each piece does not make (and fault in) a fresh one. At most
// `kSpare` are kept between pieces (enough for the pieces of sixteen uploads
// waiting to be hashed), none larger than a piece.
class PieceBuffers {
 public:
  static constexpr std::size_t kSpare = 64;
  std::vector<std::uint8_t> take();
  void give(std::vector<std::uint8_t> buffer);

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> spare_;
};

inline constexpr std::uint64_t kLargestFile = 104857600;  // 100 MiB
inline constexpr std::size_t kLargestPiece = 131072;      // decoded bytes of one piece sent
inline constexpr std::size_t kLargestRead = 1048576;      // bytes of one read back
// Uploads of one account under way at once: so many that the flushes of the
// versions being kept overlap and the disk serves them together, even when
// other programs keep it busy.
inline constexpr std::size_t kUploadsAtOnce = 16;
inline constexpr std::string_view kTooManyUploads =
    "Too many backups are being made at once. Try again in a moment.";
// How the refusal of a version past the most one account may keep begins.
inline constexpr std::string_view kNoMoreVersions = "No more versions can be kept: ";
inline constexpr std::size_t kLongestPath = 1024;  // bytes of UTF-8
// An upload not kept this long after it began is dropped by the next begin.
inline constexpr std::chrono::seconds kStaleUpload{900};
// How far ahead of the vault's clock the app's copy time may lie.
inline constexpr std::chrono::seconds kCopyTimeAhead{300};
// Versions younger than this are never thinned by the keep policy.
inline constexpr std::int64_t kKeepAllSeconds = 604800;
inline constexpr std::size_t kKeepLatestOld = 5;
inline constexpr std::size_t kKeepWeeks = 5;

// Whether the key can name an account's store: 1 to 184 ASCII letters, digits
// or "-".
bool is_account_key(std::string_view key);

class BackupVault {
 public:
  explicit BackupVault(std::filesystem::path root) : root_(std::move(root)) {}

  std::uint64_t max_versions = 5000;
  std::uint64_t max_bytes = 2147483648;  // 2 GiB per account
  std::uint64_t keep_free = 1073741824;  // 1 GiB left on the disk
  // Whether an upload of more than one piece is hashed behind its writing
  // (else as each piece is written): where it pays, on the processors the
  // vault was made on.
  bool hash_behind = hasher::hashing_behind_pays();
  // The clocks; tests move them.
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<DateTime()> wall = [] { return DateTime::now(); };
  // The bytes the system holds for the disks (`kWholeFlushBoundAtMost`);
  // tests set what it says.
  std::function<std::optional<std::uint64_t>()> bytes_bound_for_disk = [] {
    return platform::system_info::bytes_bound_for_disk();
  };
  // Flushes a store folder's names to the disk; tests make it fail.
  std::function<std::expected<void, IoError>(const std::filesystem::path&)> flush_folder =
      [](const std::filesystem::path& folder) { return platform::fs::sync_folder(folder); };

  struct Account {
    std::filesystem::path folder;
    std::shared_ptr<std::mutex> mutex;
    std::shared_ptr<UserVault> state;
    std::shared_ptr<SharedFlush> folder_flush;
    std::shared_ptr<SharedFlush> contents_flush;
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

  // An upload: its id. The path must name a file; the size is at most
  // 100 MiB; stale uploads are dropped first, then at most sixteen of one
  // account may be under way; room is checked. A copy time that does not
  // read or lies more than five minutes ahead is dropped. `facts`, the
  // file's permission bits and time and its folder's, are kept with the
  // version.
  std::expected<std::string, std::string> begin(std::string_view key, std::string_view original_path,
                                                std::uint64_t size, std::optional<std::string> backed_up_at,
                                                std::optional<std::uint32_t> restoring,
                                                const SourceFacts& facts = {});
  // The next bytes of an upload, at exactly the offset received so far. The
  // buffer goes back to `piece_buffers()` once written and hashed.
  std::expected<void, std::string> write_piece(std::string_view key, std::string_view upload,
                                               std::uint64_t offset, std::vector<std::uint8_t> bytes);
  // Keeps a whole upload whose bytes hash to `sha256` as the path's next
  // version, then thins the account's old versions (sparing the version a
  // restore protects). A digest that differs discards the upload. The
  // version is answered as kept once its contents and its record are on the
  // disk. The upload's bytes are checked and flushed, and the version's files
  // written, with the account's lock released (only the numbering and the
  // kept list are under it); versions finishing together share the flush
  // of their contents and records, and then their folder's.
  std::expected<Kept, std::string> finish(std::string_view key, std::string_view upload,
                                          std::string_view sha256);
  // Drops an upload; an unknown one is no failure.
  std::expected<void, std::string> abandon(std::string_view key, std::string_view upload);
  // At most `len` bytes (and at most 1 MiB) of a kept version from `offset`.
  std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view key, std::string_view id,
                                                             std::uint64_t offset, std::uint64_t len);
  // Removes a kept version and answers its record.
  std::expected<KeptVersion, std::string> remove(std::string_view key, std::string_view id);

  const std::filesystem::path& root() const { return root_; }
  PieceBuffers& piece_buffers() { return piece_buffers_; }

 private:
  std::filesystem::path root_;
  // Before the accounts: an upload's hashing gives its buffers back here
  // until the upload ends.
  PieceBuffers piece_buffers_;
  std::mutex accounts_mutex_;
  std::map<std::string, Account, std::less<>> accounts_;
};

// The keep policy over one account's versions: every version received in the
// last 7 days stays; of each path's older ones, the 5 latest by copy time and
// the latest received of each of the 5 latest weeks stay, and so does the
// `protected_id`. The others' files are deleted and they leave `kept` (one
// that cannot be deleted stays); the removed, in list order. `doomed_left`,
// when given, tells whether a version the policy would thin stayed (the
// protected one or one that could not be deleted).
std::vector<KeptVersion> apply_keep_policy(const std::filesystem::path& folder,
                                           std::vector<KeptVersion>& kept, DateTime now,
                                           std::optional<std::string_view> protected_id,
                                           bool* doomed_left = nullptr);

// When a version received at `received` is old enough for the keep policy
// to thin: a whole week later.
inline DateTime turns_old_at(DateTime received) {
  return DateTime{received.seconds + kKeepAllSeconds, received.nanos};
}

// The earliest time after `now` at which one of `kept` turns old enough for
// the keep policy to thin it; none when none will.
std::optional<DateTime> next_turning_old(const std::vector<KeptVersion>& kept, DateTime now);

// Deletes "{id}.json" (a missing one is no failure), then "{id}.bak".
std::expected<void, std::string> delete_version_files(const std::filesystem::path& folder,
                                                      std::string_view id);
// The file's SHA-256 in 64 KiB blocks, lower-case hex.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace app_lib::engine::backup_vault
