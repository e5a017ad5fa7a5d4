// The file-hash cache: per file path the digests of the file's bytes with the
// size and last-write second they were taken at, so an unchanged file is not
// read and hashed again. One map behind one lock, mirrored in the database
// table `file_hash_cache` and loaded from it at start; a "cache-prune" thread
// forgets files that are gone and, above the row limit, the rows stored
// longest ago. A path is keyed by its own bytes, never by its shown text, so
// two names that only differ where they are not valid UTF-8 are two entries.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "engine/cache/file_hashes.h"
#include "platform/fs/fs.h"
#include "store/db/cache.h"
#include "store/db/database.h"

namespace app_lib::engine::cache {

// A file's size and last-write second, as the cache compares them.
struct FileStamp {
  std::int64_t seconds = 0;  // negative: before the epoch
  std::uint64_t size = 0;
};
// The stamp of facts read from an open file.
FileStamp stamp_of(const platform::fs::FileFacts& facts);
// The stamp of the file at a path, links followed; none when its facts cannot
// be read.
std::optional<FileStamp> stamp_at(const std::filesystem::path& path);

// The map's key (and the table's) for a path: its own bytes.
std::string key_of(const std::filesystem::path& path);

// One file's entry. The digests are kept as bytes, not as their hex text: a
// full disk's worth of entries stays in memory for as long as the program
// runs, and the text would take more than twice the room.
struct CacheEntry {
  std::array<std::uint8_t, 32> sha256{};
  std::array<std::uint8_t, 16> md5{};
  bool has_md5 = false;           // false only for rows whose md5 is NULL
  std::uint64_t modified_at = 0;  // whole seconds since the Unix epoch
  std::uint64_t size = 0;
  bool operator==(const CacheEntry&) const = default;

  // The entry of the digests' hex text (the table's form); nothing when the
  // SHA-256 is not 64 lower-case hex digits or an md5 given is not 32.
  static std::optional<CacheEntry> of(std::string_view sha256_hex, std::optional<std::string_view> md5_hex,
                                      std::uint64_t modified_at, std::uint64_t size);
  std::string sha256_hex() const;
  std::optional<std::string> md5_hex() const;
};

// The entries by path key. Their nodes and keys live in a pool of the map's
// own: a scan adds them from every worker thread between each file's
// short-lived buffers, and in the general heap they would stay scattered
// among the freed pages and keep them from going back to the system once the
// scan is over.
class CacheMap {
 public:
  CacheMap() { map_.emplace(&pool_); }
  CacheMap(const CacheMap&) = delete;
  CacheMap& operator=(const CacheMap&) = delete;

  const CacheEntry* find(std::string_view key) const;
  // Adds the entry, or replaces the key's present one.
  void put(std::string_view key, const CacheEntry& entry);
  // Whether the key had an entry.
  bool erase(std::string_view key);
  std::size_t size() const { return map_->size(); }
  void reserve(std::size_t entries) { map_->reserve(entries); }
  // Drops every entry and hands the pool's memory back.
  void clear();
  // Shrinks the bucket table to the entries left.
  void compact() { map_->rehash(0); }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Map = std::pmr::unordered_map<std::pmr::string, CacheEntry, KeyHash, std::equal_to<>>;
  std::pmr::unsynchronized_pool_resource pool_;  // guarded by the lock around the map
  std::optional<Map> map_;                       // made and dropped around `pool_`
};

class FileHashCache {
 public:
  // Loads every row of the table; its error is returned unchanged.
  static db::DbResult<std::shared_ptr<FileHashCache>> open(db::Database& database);

  // The cached digests when the file's size and last-write second (links
  // followed) equal the entry's. Never touches the database.
  std::optional<FileHashes> lookup(const std::filesystem::path& path) const;
  // As above, with the stamp of the file as it was opened (no second look
  // at the path).
  std::optional<FileHashes> lookup(const std::filesystem::path& path, const FileStamp& stamp) const;

  // Remembers the digests with the stamp of the file as it was opened and
  // hashed, so the entry describes the bytes that were hashed even when the
  // file changes meanwhile: in memory at once, and in the table with other
  // rows in one transaction, once kPendingRows rows wait or by
  // `write_pending`. A scan stores this way, so a cold scan does not wait for
  // the disk once per file; a row lost with the process only costs a hash.
  // Only one caller writes at a time: while it does, the others go on
  // queueing without waiting, and the next write takes every row queued
  // meanwhile.
  void store_later(const std::filesystem::path& path, const FileHashes& hashes, const FileStamp& stamp,
                   db::Database& database);
  // Writes the rows that wait; a database error is dropped.
  void write_pending(db::Database& database);

  // Entries in memory; 0 when the lock is poisoned.
  std::uint64_t len() const;

  // Empties the map (unless its lock is poisoned) and the table; the table's
  // error is returned, so a clearing that did not reach the disk is reported.
  db::DbResult<void> clear(db::Database& database);

  Guarded<CacheMap>& entries() const { return map_; }

  FileHashCache() = default;

  static constexpr std::size_t kPendingRows = 64;

 private:
  using PendingRows = std::vector<std::pair<std::string, db::sqlite::CachedFileHash>>;
  // Puts the entry for the key in the map; nothing (and no entry) when the
  // digests are not both there in the form the hasher gives.
  std::optional<CacheEntry> remember(const std::string& key, const FileStamp& stamp,
                                     const FileHashes& hashes);
  void queue_row(const std::string& key, const CacheEntry& entry, db::Database& database);
  mutable Guarded<CacheMap> map_;
  Guarded<PendingRows> pending_;
  // Whether a caller of `queue_row` is writing rows now (set under the lock
  // of `pending_`).
  std::atomic<bool> writing_{false};
};

struct PruneReport {
  std::uint64_t gone = 0;
  std::uint64_t oldest = 0;
  std::uint64_t kept = 0;
  bool operator==(const PruneReport&) const = default;
};

inline constexpr std::uint64_t kRowLimit = 300000;
inline constexpr std::chrono::milliseconds kBatchPause{50};
inline constexpr std::int64_t kBatchRows = 500;
inline constexpr std::size_t kPathsPerDelete = 100;

// Nothing exists at the path (given by its own bytes, the cache's key) itself
// (a link is not followed). Any other failure to read its facts is not "gone".
bool is_gone(std::string_view path_key);

// Removes the paths from the map and their rows from the table, 100 paths per
// transaction with `pause` before every chunk but the first. The first failed
// chunk's error is returned; earlier chunks stay deleted.
db::DbResult<std::uint64_t> forget_paths(FileHashCache& cache, db::Database& database,
                                         std::span<const std::string> paths, std::chrono::milliseconds pause);

// Forgets files that are gone, then the oldest rows above `row_limit`,
// stopping after the current batch when `stop` holds.
db::DbResult<PruneReport> prune(FileHashCache& cache, db::Database& database, std::uint64_t row_limit,
                                std::chrono::milliseconds pause, const std::function<bool()>& stop);

// When the cleaning thread runs; the program uses the defaults.
struct CleanerTiming {
  std::chrono::seconds first_wait{180};
  std::chrono::seconds period{43200};
  std::chrono::milliseconds tick{5000};
  std::uint64_t row_limit = kRowLimit;
  std::chrono::milliseconds pause = kBatchPause;
};

// The cleaning loop: waits, prunes, logs, waits again. Returns only when
// `stop` is given and set (tested at every tick of the wait, and between
// batches of a prune).
void run_cleaner(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                 std::shared_ptr<const std::atomic<bool>> stop, CleanerTiming timing = {});

// The desktop app's thread body: cleans for as long as the process lives.
void prune_thread(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database);

// The service's thread body: ends when the host's stop flag is set.
void prune_thread_until_stopped(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                                std::shared_ptr<const std::atomic<bool>> stop);

// Starts the "cache-prune" thread (the service's form when `stop` is given);
// when it cannot be started, logs "The file hash cache will not be cleaned: {}".
void start_cleaner(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                   std::shared_ptr<const std::atomic<bool>> stop = nullptr);

// The desktop app's start of the cleaning at set-up: the thread without a stop
// flag, which lives as long as the process.
inline void start_pruning(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database) {
  start_cleaner(std::move(cache), std::move(database));
}

}  // namespace app_lib::engine::cache
