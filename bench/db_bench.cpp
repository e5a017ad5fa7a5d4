// The local database: the file-hash cache store (inserts, look-ups, whole
// loads, walks) and the finding counts over 10,000 threat-log rows. Each benchmark works on a
// database file of its own in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/cache/file_hash_cache.h"
#include "store/db/cache.h"
#include "store/db/database.h"
#include "store/db/findings.h"
#include "store/db/threat_log.h"

namespace {

using namespace app_lib;

// Each benchmark function builds its own on the stack, so a call starts with an empty database and
// leaves nothing behind. The library may call a function several times while it settles the
// iteration count, and each call then sets its data up anew.
class TempStore {
 public:
  TempStore() {
    // Two random numbers go into the folder's name, so that benchmarks running at the same time do
    // not share a database.
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / fmt::format("corvantis-db-bench-{}-{}", rd(), rd());
    auto opened = db::Database::open(folder_);
    // Throwing here means that a finished TempStore has a database, which is why db() dereferences
    // the pointer without a check.
    if (!opened) throw std::runtime_error(opened.error().display());
    database_ = *opened;
  }
  ~TempStore() {
    // The database is let go before its folder is deleted, so that its files are not removed while
    // this object still holds it. The error_code form keeps a failed delete from throwing out of
    // the destructor.
    database_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  db::Database& db() { return *database_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<db::Database> database_;
};

// Hashes of the right length without hashing anything: i in hex, padded with zeros to 64 and 32
// digits as SHA-256 and MD5 have. For i = 255 both end in "ff" after 62 and 30 zeros.
db::sqlite::CachedFileHash entry(std::int64_t i) {
  return {fmt::format("{:064x}", i), fmt::format("{:032x}", i), 1'700'000'000 + i, 4096 + i};
}

// The file name holds i itself, so no two rows share a path, while the folders repeat after 97: i
// = 100 gives folder3\file100.docx.
std::string cache_path(std::int64_t i) {
  return fmt::format("C:\\Users\\me\\Documents\\folder{}\\file{}.docx", i % 97, i);
}

// One insert per call, each its own write (as the cache stores a new hash).
void BM_CachePut(benchmark::State& state) {
  TempStore store;
  // Counts on through the whole loop, so each put brings a path the table does not have yet.
  std::int64_t i = 0;
  for (auto _ : state) {
    auto done = db::sqlite::cache_put(store.db(), cache_path(i), entry(i));
    if (!done) state.SkipWithError(done.error().display().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachePut)->Unit(benchmark::kMicrosecond);

void fill_cache(db::Database& database, std::int64_t rows) {
  for (std::int64_t i = 0; i < rows; ++i) (void)db::sqlite::cache_put(database, cache_path(i), entry(i));
}

// The look-up side: the cache loads every row into its map at start.
void BM_CacheLoadAll(benchmark::State& state) {
  TempStore store;
  fill_cache(store.db(), state.range(0));
  for (auto _ : state) {
    auto all = db::sqlite::cache_load_all(store.db());
    benchmark::DoNotOptimize(all);
  }
  // An item is one row: 10 loads of 10,000 rows count as 100,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheLoadAll)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A look-up as the scanner makes it for every file: the file's size and
// last-write second, then the map. The cache holds 10,000 files, each on disk.
void BM_CacheLookup(benchmark::State& state) {
  TempStore store;
  auto opened = engine::cache::FileHashCache::open(store.db());
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  auto& cache = **opened;
  // Inside the store's folder, so that the store's destructor deletes these files too.
  const auto files = store.folder() / "files";
  std::filesystem::create_directories(files);
  std::vector<std::filesystem::path> paths;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    paths.push_back(files / fmt::format("file{}.bin", i));
    std::FILE* f = std::fopen(paths.back().c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("a file could not be made");
      return;
    }
    std::fputs("bench", f);
    std::fclose(f);
    // The file is closed before its stamp is taken, so the stamp describes the finished file; a
    // later write could change the size or time that the look-up goes by. The loop below starts at
    // once, so it needs the entry to be found without waiting for anything.
    cache.store_later(paths.back(), {fmt::format("{:064x}", i), fmt::format("{:032x}", i)},
                      *engine::cache::stamp_at(paths.back()), store.db());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // Goes through the files in order and starts again at the first: with 10,000 files, look-up
    // 10,000 asks for file0 again.
    auto found = cache.lookup(paths[i++ % paths.size()]);
    if (!found) state.SkipWithError("a stored file was not found");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLookup)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The cleaner's walk in batches of 500.
void BM_CacheWalk(benchmark::State& state) {
  TempStore store;
  fill_cache(store.db(), state.range(0));
  for (auto _ : state) {
    std::int64_t after = 0;
    for (;;) {
      auto batch = db::sqlite::cache_walk(store.db(), after, 500);
      if (!batch || batch->empty()) break;
      // The last row's key is where the next batch goes on. 10,000 rows take 20 full batches and
      // an empty one that ends the walk; a failed batch ends it too.
      after = batch->back().first;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheWalk)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_FindingCounts(benchmark::State& state) {
  TempStore store;
  static const char* kActions[] = {"reported", "quarantined", "cleared", "alerted", "allowed"};
  // Of 10,000 rows, each action gets 2,000. The paths repeat after 4,000 rows, and as 4,000
  // divides by 5, rows of one path share their action: rows 7, 4007 and 8007 are all "cleared".
  // The 200 ransomware rows are all "reported".
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const db::sqlite::ThreatInfo info{fmt::format("id-{}", i),
                                      "Malware.Known.Signature",
                                      fmt::format("C:\\data\\{}.exe", i % 4000),
                                      "high",
                                      i % 50 == 0 ? "ransomware" : "Trojan",
                                      db::stored_time(1'700'000'000 + i),
                                      "malicious"};
    (void)db::sqlite::record_threat(store.db(), info, std::string("realtime"), kActions[i % 5]);
  }
  for (auto _ : state) {
    auto counts = db::sqlite::finding_counts(store.db());
    if (!counts) state.SkipWithError(counts.error().display().c_str());
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_FindingCounts)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
