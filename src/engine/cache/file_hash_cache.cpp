/*
 * Keeps file digests in a map behind one lock, fills it from the database at start and trims both
 * from a background thread. A lookup answers only when the file's size and last-write second match
 * the entry. store_later puts an entry in the map at once and queues its row; rows reach the table
 * in batches written outside the queue's lock. The cleaner runs prune, which removes paths through
 * forget_paths, first from the map and then from the table. Map and queue have separate locks, and
 * no method here holds both.
 */
#include "engine/cache/file_hash_cache.h"

#include <system_error>
#include <thread>

#include "base/shared.h"
#include "net/api/log.h"
#include "platform/process/heap.h"
#include "platform/process/thread.h"
#include "store/db/cache.h"

namespace app_lib::engine::cache {
namespace {

constexpr std::string_view kLogTarget = "app_lib::engine::cache";

// A key made from lossy text by an earlier release: it may stand for any of
// several names, so it is never trusted.
bool lossy_key(std::string_view key) {
  // These three bytes are U+FFFD in UTF-8. A file whose real name holds that character is caught
  // too; its row is skipped at load and it is hashed again.
  return key.find("\xEF\xBF\xBD") != std::string_view::npos;
}

}  // namespace

std::optional<CacheEntry> CacheEntry::of(std::string_view sha256_hex, std::optional<std::string_view> md5_hex,
                                         std::uint64_t modified_at, std::uint64_t size) {
  CacheEntry entry;
  entry.modified_at = modified_at;
  entry.size = size;
  if (!hex_decode(sha256_hex, entry.sha256)) return std::nullopt;
  if (md5_hex) {
    if (!hex_decode(*md5_hex, entry.md5)) return std::nullopt;
    entry.has_md5 = true;
  }
  return entry;
}

std::string CacheEntry::sha256_hex() const {
  return hex_encode(sha256);
}

std::optional<std::string> CacheEntry::md5_hex() const {
  if (!has_md5) return std::nullopt;
  return hex_encode(md5);
}

// The pointer leads into the map, so it holds only under the lock and until the entry is erased or
// the map cleared.
const CacheEntry* CacheMap::find(std::string_view key) const {
  const auto it = map_->find(key);
  return it == map_->end() ? nullptr : &it->second;
}

void CacheMap::put(std::string_view key, const CacheEntry& entry) {
  if (const auto it = map_->find(key); it != map_->end()) {
    it->second = entry;
  } else {
    // Builds key and value in place, with the map's allocator passed on to the key, so long key
    // text lands in the pool too.
    map_->emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(entry));
  }
}

bool CacheMap::erase(std::string_view key) {
  const auto it = map_->find(key);
  if (it == map_->end()) return false;
  map_->erase(it);
  return true;
}

void CacheMap::clear() {
  // The map goes first: nothing of the pool may be in use when it is released.
  map_.reset();
  pool_.release();
  // The other methods use map_ without testing it, so a fresh map must be there again before the
  // lock is let go.
  map_.emplace(&pool_);
}

db::DbResult<std::shared_ptr<FileHashCache>> FileHashCache::open(db::Database& database) {
  auto cache = std::make_shared<FileHashCache>();
  auto guard = cache->map_.lock();
  if (!guard) return std::unexpected(AppError::database("the file hash cache could not be filled"));
  CacheMap& map = **guard;
  if (auto rows = db::sqlite::cache_count(database)) map.reserve(*rows);
  // Row by row into the map: the table is never held whole beside it.
  auto read = db::sqlite::cache_each(database, [&map](std::string path, db::sqlite::CachedFileHash row) {
    if (lossy_key(path)) return;
    // A row whose digests are not in the form this program writes is left
    // out, so its file is hashed again.
    auto entry = CacheEntry::of(row.hash, row.md5, static_cast<std::uint64_t>(row.modified_at),
                                static_cast<std::uint64_t>(row.size));
    if (entry) map.put(path, *entry);
  });
  if (!read) return std::unexpected(read.error());
  api::logger(kLogTarget)->info("File hash cache loaded: {} entries", map.size());
  platform::give_back_free_memory();
  return cache;
}

std::optional<FileStamp> stamp_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  FileStamp stamp;
  // Whole seconds, rounded down: 1,700,000,000.9 s becomes 1,700,000,000. Times before the epoch
  // all become -1, since plain division would turn -0.5 s into 0, a valid second. stamp_of must
  // follow the same rule or its stamps would not match.
  stamp.seconds = nanos < 0 ? -1 : nanos / 1000000000;
  stamp.size = size;
  return stamp;
}

FileStamp stamp_of(const platform::fs::FileFacts& facts) {
  const auto nanos = facts.modified.time_since_epoch().count();
  return FileStamp{nanos < 0 ? -1 : nanos / 1000000000, facts.size};
}

std::string key_of(const std::filesystem::path& path) {
  return platform::fs::own_bytes(path);
}

std::optional<FileHashes> FileHashCache::lookup(const std::filesystem::path& path) const {
  const auto stamp = stamp_at(path);
  if (!stamp) return std::nullopt;
  return lookup(path, *stamp);
}

std::optional<FileHashes> FileHashCache::lookup(const std::filesystem::path& path,
                                                const FileStamp& stamp) const {
  if (stamp.seconds < 0) return std::nullopt;
  const std::string key = key_of(path);
  auto guard = map_.lock();
  if (!guard) return std::nullopt;
  const CacheEntry* found = (*guard)->find(key);
  if (!found) return std::nullopt;
  const CacheEntry& entry = *found;
  if (entry.modified_at != static_cast<std::uint64_t>(stamp.seconds) || entry.size != stamp.size) {
    return std::nullopt;
  }
  // An entry loaded without an md5 counts as a miss, so the caller gets both digests or none.
  if (!entry.has_md5) return std::nullopt;
  return FileHashes{entry.sha256_hex(), hex_encode(entry.md5)};
}

namespace {
db::sqlite::CachedFileHash row_of(const CacheEntry& entry) {
  return db::sqlite::CachedFileHash{entry.sha256_hex(), entry.md5_hex(),
                                    static_cast<std::int64_t>(entry.modified_at),
                                    static_cast<std::int64_t>(entry.size)};
}
}  // namespace

std::optional<CacheEntry> FileHashCache::remember(const std::string& key, const FileStamp& stamp,
                                                  const FileHashes& hashes) {
  // Digests without their md5 (taken with it turned off) are not kept: a hit
  // must give both.
  auto entry = CacheEntry::of(hashes.sha256, hashes.md5,
                              stamp.seconds < 0 ? 0 : static_cast<std::uint64_t>(stamp.seconds), stamp.size);
  if (!entry || !entry->has_md5) return std::nullopt;
  // If the lock is poisoned the entry is still returned, so store_later queues its row for the
  // table all the same.
  if (auto guard = map_.lock()) (*guard)->put(key, *entry);
  return entry;
}

void FileHashCache::store_later(const std::filesystem::path& path, const FileHashes& hashes,
                                const FileStamp& stamp, db::Database& database) {
  const std::string key = key_of(path);
  if (const auto entry = remember(key, stamp, hashes)) queue_row(key, *entry, database);
}

// Takes the queue over when it reaches 64 rows and no other caller is writing. The 64th caller
// swaps all rows into full and writes them; rows queued meanwhile wait, so if 80 have gathered
// when it ends, the next caller takes 81.
void FileHashCache::queue_row(const std::string& key, const CacheEntry& entry, db::Database& database) {
  PendingRows full;
  if (auto guard = pending_.lock()) {
    (*guard)->emplace_back(key, row_of(entry));
    if ((*guard)->size() >= kPendingRows && !writing_) {
      full.swap(**guard);
      writing_ = true;
    }
  }
  if (full.empty()) return;
  // Written outside the lock, so other workers go on queueing meanwhile.
  struct Written {
    // Clears the flag even when the write throws; left set, it would stop later batches for good.
    // It is made after the empty check, so only the caller that set the flag clears it.
    std::atomic<bool>& writing;
    ~Written() { writing = false; }
  } written{writing_};
  (void)db::sqlite::cache_put_many(database, full);
}

// Takes every queued row whatever their number, so the last rows of a scan, fewer than 64, do not
// stay behind. A batch that queue_row has already taken is not waited for.
void FileHashCache::write_pending(db::Database& database) {
  PendingRows rows;
  if (auto guard = pending_.lock()) rows.swap(**guard);
  (void)db::sqlite::cache_put_many(database, rows);
}

std::uint64_t FileHashCache::len() const {
  auto guard = map_.lock();
  return guard ? (*guard)->size() : 0;
}

db::DbResult<void> FileHashCache::clear(db::Database& database) {
  // Waiting rows go first; otherwise a later write would put them back into the emptied table.
  if (auto guard = pending_.lock()) (*guard)->clear();
  if (auto guard = map_.lock()) (*guard)->clear();
  return db::sqlite::cache_clear(database);
}

bool is_gone(std::string_view path_key) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(platform::fs::path_of_bytes(path_key), ec);
  // Compares the error code's general meaning, so the system's own code for a missing path
  // matches. With access denied the result is false and the row stays.
  return ec == std::errc::no_such_file_or_directory;
}

db::DbResult<std::uint64_t> forget_paths(FileHashCache& cache, db::Database& database,
                                         std::span<const std::string> paths,
                                         std::chrono::milliseconds pause) {
  if (paths.empty()) return 0;
  // The map entries of all paths go at once, before the first table delete. If a chunk fails, its
  // rows stay in the table and are loaded again at the next start.
  if (auto guard = cache.entries().lock()) {
    for (const std::string& path : paths) (void)(*guard)->erase(path);
  }
  std::uint64_t deleted = 0;
  // 250 paths make chunks of 100, 100 and 50, with two pauses between them.
  for (std::size_t start = 0; start < paths.size(); start += kPathsPerDelete) {
    if (start > 0) std::this_thread::sleep_for(pause);
    const auto chunk = paths.subspan(start, std::min(kPathsPerDelete, paths.size() - start));
    auto removed = db::sqlite::cache_remove_paths(database, chunk);
    if (!removed) return std::unexpected(removed.error());
    deleted += *removed;
  }
  return deleted;
}

db::DbResult<PruneReport> prune(FileHashCache& cache, db::Database& database, std::uint64_t row_limit,
                                std::chrono::milliseconds pause, const std::function<bool()>& stop) {
  PruneReport report;
  if (!stop()) {
    std::int64_t after = 0;
    for (;;) {
      auto rows = db::sqlite::cache_walk(database, after, kBatchRows);
      if (!rows) return std::unexpected(rows.error());
      if (rows->empty()) break;
      // The walk goes on after the last rowid seen, not by a row offset, so deleting rows of this
      // batch does not make the next one skip any.
      after = rows->back().first;
      std::vector<std::string> gone;
      for (const auto& [rowid, path] : *rows) {
        if (is_gone(path)) gone.push_back(path);
      }
      auto removed = forget_paths(cache, database, gone, pause);
      if (!removed) return std::unexpected(removed.error());
      std::this_thread::sleep_for(pause);
      report.gone += *removed;
      if (stop()) break;
    }
  }
  if (!stop()) {
    for (;;) {
      // Counted anew each round, because scans may add rows between batches. With 300,700 rows and
      // a limit of 300,000 the rounds take 500 and then 200.
      auto count = db::sqlite::cache_count(database);
      if (!count) return std::unexpected(count.error());
      if (*count <= row_limit) break;
      const auto take = static_cast<std::int64_t>(std::min<std::uint64_t>(*count - row_limit, kBatchRows));
      auto oldest = db::sqlite::cache_oldest(database, take);
      if (!oldest) return std::unexpected(oldest.error());
      // Without this the loop would not end if the count stayed above the limit but no rows came
      // back.
      if (oldest->empty()) break;
      auto removed = forget_paths(cache, database, *oldest, pause);
      if (!removed) return std::unexpected(removed.error());
      std::this_thread::sleep_for(pause);
      report.oldest += *removed;
      if (stop()) break;
    }
  }
  auto kept = db::sqlite::cache_count(database);
  if (!kept) return std::unexpected(kept.error());
  report.kept = *kept;
  if (report.gone + report.oldest > 0) {
    if (auto guard = cache.entries().lock()) (*guard)->compact();
  }
  return report;
}

void run_cleaner(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                 std::shared_ptr<const std::atomic<bool>> stop, CleanerTiming timing) {
  const auto log = api::logger(kLogTarget);
  auto stopped = [&] { return stop && stop->load(); };
  auto wait = timing.first_wait;
  for (;;) {
    const auto from = std::chrono::steady_clock::now();
    // Waits in ticks so that a stop is noticed within about one tick, 5 s by default, instead of
    // after the whole wait.
    while (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - from) < wait) {
      if (stopped()) return;
      std::this_thread::sleep_for(timing.tick);
    }
    if (stopped()) return;
    const auto began = std::chrono::steady_clock::now();
    auto report = prune(*cache, *database, timing.row_limit, timing.pause, stopped);
    if (report) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
      log->info("File hash cache cleaned in {:.0f} s: {} files gone and {} oldest forgotten, {} kept",
                took.count(), report->gone, report->oldest, report->kept);
    } else {
      log->warn("File hash cache could not be cleaned: {}", report.error().display());
    }
    // A failed prune is only logged; the next try comes after period, 43,200 s or 12 hours by
    // default, counted from the end of this round.
    wait = timing.period;
  }
}

void prune_thread(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database) {
  run_cleaner(std::move(cache), std::move(database), nullptr);
}

void prune_thread_until_stopped(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                                std::shared_ptr<const std::atomic<bool>> stop) {
  run_cleaner(std::move(cache), std::move(database), std::move(stop));
}

void start_cleaner(std::shared_ptr<FileHashCache> cache, std::shared_ptr<db::Database> database,
                   std::shared_ptr<const std::atomic<bool>> stop) {
  // The thread is detached, so the lambda owns shared pointers that keep the cache, the database
  // and the flag alive while it runs.
  auto started = platform::thread::spawn_detached(
      "cache-prune",
      [cache = std::move(cache), database = std::move(database), stop = std::move(stop)]() mutable {
        if (stop) {
          prune_thread_until_stopped(std::move(cache), std::move(database), std::move(stop));
        } else {
          prune_thread(std::move(cache), std::move(database));
        }
      });
  if (!started)
    api::logger(kLogTarget)->warn("The file hash cache will not be cleaned: {}", started.error().display());
}

}  // namespace app_lib::engine::cache
