// The file-hash cache over a real database in a temporary folder: hits and
// misses, the mirror table, pruning of gone files and of the oldest rows, and
// the cleaning thread's stop.
#include "engine/cache/file_hash_cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/temp_folder.h"
#include "store/db/cache.h"

namespace app_lib::engine::cache {
namespace {

using testing::TempFolder;
namespace stdfs = std::filesystem;

// Both digests have the length and the lower-case hex form that loading accepts, so a miss in a
// test never comes from the digests themselves.
const FileHashes kHashes{std::string(64, 'a'), std::string(32, 'b')};

// Each test gets a fresh folder, a new database in it and a cache opened on that database. Tests
// compare two sides: the cache's memory, through lookup() and len(), and the table, through rows()
// and a second cache.
class FileHashCacheTest : public ::testing::Test {
 protected:
  FileHashCacheTest() {
    auto opened = db::Database::open(folder_ / "data");
    EXPECT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    cache_ = open_cache();
  }
  // A cache opened later knows only what the table holds, so a hit in it proves that the row was
  // really written. It stands for a restart of the program, while cache_ keeps its own memory.
  std::shared_ptr<FileHashCache> open_cache() {
    auto cache = FileHashCache::open(*database_);
    EXPECT_TRUE(cache) << cache.error().display();
    return *cache;
  }
  std::uint64_t rows() { return *db::sqlite::cache_count(*database_); }
  // Keeps the digests as a scan does, with the file's present stamp, and
  // writes the row at once.
  void keep(FileHashCache& cache, const stdfs::path& file, const FileHashes& hashes) {
    const auto stamp = stamp_at(file);
    // A failed assertion here leaves only this helper; the calling test goes on with nothing
    // stored.
    ASSERT_TRUE(stamp) << file;
    cache.store_later(file, hashes, *stamp, *database_);
    cache.write_pending(*database_);
  }
  // Sets a whole second counted from the Unix epoch. The conversion is needed because the file
  // clock may count from another epoch.
  static void set_time(const stdfs::path& file, std::chrono::seconds since_epoch) {
    stdfs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(since_epoch)));
  }

  TempFolder folder_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<FileHashCache> cache_;
};

TEST_F(FileHashCacheTest, UnchangedFilesHitAndChangedOnesMiss) {
  const auto file = folder_.write("a.bin", "12345");
  set_time(file, std::chrono::seconds(1700000000));
  EXPECT_FALSE(cache_->lookup(file));
  keep(*cache_, file, kHashes);
  EXPECT_EQ(cache_->lookup(file), kHashes);
  EXPECT_EQ(cache_->len(), 1u);

  // Rewritten within the same second with the same length: still a hit.
  folder_.write("a.bin", "54321");
  // Writing moved the file's time to the present, so it is set again, now 700 ms into the stored
  // second. The stamp ignores the fraction, and 5 bytes are still 5 bytes, so the old digests
  // answer although the content differs.
  stdfs::last_write_time(
      file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)) +
                                              std::chrono::milliseconds(700)));
  EXPECT_EQ(cache_->lookup(file), kHashes);

  set_time(file, std::chrono::seconds(1700000001));
  EXPECT_FALSE(cache_->lookup(file)) << "another second";
  set_time(file, std::chrono::seconds(1700000000));
  folder_.write("a.bin", "123456");
  // The write above changed the time as well. With the old second restored, the length (6 against
  // 5) is the only reason left for a miss.
  set_time(file, std::chrono::seconds(1700000000));
  EXPECT_FALSE(cache_->lookup(file)) << "another length";

  const FileHashes fresh{std::string(64, 'c'), std::string(32, 'd')};
  keep(*cache_, file, fresh);
  EXPECT_EQ(cache_->lookup(file), fresh);
  // Storing the same path again replaces its row and does not add one.
  EXPECT_EQ(rows(), 1u);
  // What a later start loads from the table.
  EXPECT_EQ(open_cache()->lookup(file), fresh);
}

TEST_F(FileHashCacheTest, RowsStoredLaterAreWrittenInBatchesAndOnRequest) {
  std::vector<stdfs::path> files;
  // The bound is inclusive, which makes one file more than a batch holds; that last file is the
  // row that waits alone further down.
  for (std::size_t i = 0; i <= FileHashCache::kPendingRows; ++i)
    files.push_back(folder_.write("f" + std::to_string(i), std::to_string(i)));
  // Below a batch: found in memory at once, nothing in the table yet.
  for (std::size_t i = 0; i + 1 < FileHashCache::kPendingRows; ++i)
    cache_->store_later(files[i], kHashes, *stamp_at(files[i]), *database_);
  // One row short of a batch is waiting here, and lookups must not depend on the write.
  EXPECT_EQ(cache_->lookup(files[0]), kHashes);
  EXPECT_EQ(rows(), 0u);
  // The batch's last row writes the whole batch; the next one waits again
  // until it is asked for.
  const auto& last_of_batch = files[FileHashCache::kPendingRows - 1];
  cache_->store_later(last_of_batch, kHashes, *stamp_at(last_of_batch), *database_);
  EXPECT_EQ(rows(), FileHashCache::kPendingRows);
  // This row starts a new batch, so the count in the table stays where it was until
  // write_pending() is called.
  cache_->store_later(files.back(), kHashes, *stamp_at(files.back()), *database_);
  EXPECT_EQ(rows(), FileHashCache::kPendingRows);
  cache_->write_pending(*database_);
  EXPECT_EQ(rows(), FileHashCache::kPendingRows + 1);
  EXPECT_EQ(open_cache()->lookup(files.back()), kHashes);
  // Clearing drops what waits, so nothing comes back after it.
  cache_->store_later(files[0], kHashes, *stamp_at(files[0]), *database_);
  ASSERT_TRUE(cache_->clear(*database_));
  cache_->write_pending(*database_);
  // Had clear() emptied only the table, the write just before would have brought the row of
  // files[0] back and the count would be 1.
  EXPECT_EQ(rows(), 0u);
}

TEST_F(FileHashCacheTest, KeysAreThePathTextAsGiven) {
  const auto file = folder_.write("dir/f.bin", "x");
  keep(*cache_, file, kHashes);
  // Joining paths keeps the "." component, so this names the same file with another text. The
  // cache does not normalise, and the result is a miss, not a wrong answer.
  EXPECT_FALSE(cache_->lookup(folder_.path() / "dir" / "." / "f.bin"));
  EXPECT_EQ(cache_->lookup(file), kHashes);

  EXPECT_FALSE(stamp_at(folder_ / "missing.bin")) << "a file without facts has no stamp";
  EXPECT_EQ(rows(), 1u);
}

TEST_F(FileHashCacheTest, NamesThatAreNotUtf8AreKeyedByTheirOwnBytes) {
  // Two names whose shown text is the same ("a\uFFFD.exe"), with the same
  // length and time: the hashes of one must never answer for the other.
  const auto known = folder_.write("a\xff.exe", "12345");
  // The bytes FF and FE never occur in valid UTF-8, so a lossy conversion would turn both names
  // into the third one.
  const auto decoy = folder_.write("a\xfe.exe", "54321");
  const auto lossy = folder_.write("a\xef\xbf\xbd.exe", "99999");  // the replacement character itself
  // All three files have 5 bytes and now the same second, so nothing but the name can tell them
  // apart.
  for (const auto& file : {known, decoy, lossy}) set_time(file, std::chrono::seconds(1700000000));
  keep(*cache_, decoy, kHashes);
  EXPECT_FALSE(cache_->lookup(known));
  EXPECT_FALSE(cache_->lookup(lossy));
  const FileHashes other{std::string(64, 'e'), std::string(32, 'f')};
  keep(*cache_, known, other);
  // Only decoy and known are stored so far; the file with the real replacement character follows
  // after the reopening.
  EXPECT_EQ(rows(), 2u);

  // The table keeps both apart, as the names' own bytes, and gives each back
  // after a restart.
  auto reopened = open_cache();
  EXPECT_EQ(reopened->lookup(decoy), kHashes);
  EXPECT_EQ(reopened->lookup(known), other);
  keep(*cache_, lossy, kHashes);
  // The limit of 10 is above the three rows, so all come back, ordered by when they were stored:
  // decoy, known, lossy.
  auto texts = db::sqlite::cache_oldest(*database_, 10);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{decoy.string(), known.string(), lossy.string()}));
  // Pruning reads the keys back as the same names.
  stdfs::remove(known);
  // A key decoded with loss would name the file with the replacement character, which still
  // exists, and no row would count as gone. One gone row shows that the exact bytes were used.
  auto report = prune(*cache_, *database_, kRowLimit, std::chrono::milliseconds(0), [] { return false; });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->gone, 1u);
  EXPECT_EQ(cache_->lookup(decoy), kHashes);
}

TEST_F(FileHashCacheTest, ARowWithoutMd5NeverHitsUntilStoredAgain) {
  const auto file = folder_.write("a.bin", "x");
  set_time(file, std::chrono::seconds(1700000000));
  // The row goes straight into the table with the file's true second and its length of 1. The
  // stamp therefore matches, and the missing md5 alone causes the miss below.
  ASSERT_TRUE(
      db::sqlite::cache_put(*database_, file.string(), {kHashes.sha256, std::nullopt, 1700000000, 1}));
  auto cache = open_cache();
  EXPECT_EQ(cache->len(), 1u);
  EXPECT_FALSE(cache->lookup(file));
  keep(*cache, file, kHashes);
  EXPECT_EQ(cache->lookup(file), kHashes);
}

TEST_F(FileHashCacheTest, DigestsNotInTheHashersFormAreLeftOutAndHashedAgain) {
  // A row as it might lie in the table, with "kept" telling whether loading should take it into
  // the map.
  struct Case {
    std::string sha256;
    std::optional<std::string> md5;
    bool kept;
  };
  // A missing md5 is accepted, but an empty one is not: nullopt says that no digest was stored,
  // while an empty text is a digest of the wrong length. The other refused rows each break one
  // rule: upper case, one character short, or a letter beyond "f".
  const std::vector<Case> cases = {
      {std::string(64, 'a'), std::string(32, 'b'), true},
      {"0123456789abcdef" + std::string(48, 'f'), std::nullopt, true},
      {std::string(64, 'A'), std::string(32, 'b'), false},  // upper case is not what is written
      {std::string(63, 'a'), std::string(32, 'b'), false},
      {std::string(64, 'a'), std::string(31, 'b'), false},
      {std::string(64, 'g'), std::string(32, 'b'), false},
      {std::string(64, 'a'), std::string(), false},
  };
  std::vector<stdfs::path> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    files.push_back(folder_.write("f" + std::to_string(i), "x"));
    set_time(files.back(), std::chrono::seconds(1700000000));
    ASSERT_TRUE(db::sqlite::cache_put(*database_, files.back().string(),
                                      {cases[i].sha256, cases[i].md5, 1700000000, 1}));
  }
  auto cache = open_cache();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The map is searched directly because lookup() would also miss for the second case, which is
    // loaded but has no md5. If the lock gave no access, value_or(false) would count the row as
    // absent.
    const bool in_map = cache->entries()
                            .with([&](CacheMap& map) { return map.find(files[i].string()) != nullptr; })
                            .value_or(false);
    EXPECT_EQ(in_map, cases[i].kept) << i;
  }
  EXPECT_EQ(cache->lookup(files[0]), (FileHashes{cases[0].sha256, *cases[0].md5}));
  // This digest contains all sixteen hex digits, so the comparison shows that each of them comes
  // back from the map unchanged.
  EXPECT_EQ(cache->entries().with([&](CacheMap& map) { return map.find(files[1].string())->sha256_hex(); }),
            cases[1].sha256);

  // Digests taken without their md5 are not remembered, in memory or in the table.
  const auto bare = folder_.write("bare", "y");
  // The helper's stamp and write both go through, so it is the empty md5 that keeps this row out
  // of the memory and the table.
  keep(*cache, bare, FileHashes{std::string(64, 'c'), std::string()});
  EXPECT_FALSE(cache->lookup(bare));
  EXPECT_FALSE(db::sqlite::cache_load_all(*database_)->contains(bare.string()));
}

TEST_F(FileHashCacheTest, ClearingEmptiesBothSides) {
  const auto file = folder_.write("a.bin", "x");
  keep(*cache_, file, kHashes);
  ASSERT_TRUE(cache_->clear(*database_));
  EXPECT_EQ(cache_->len(), 0u);
  EXPECT_EQ(rows(), 0u);
  EXPECT_FALSE(cache_->lookup(file));
}

TEST_F(FileHashCacheTest, APoisonedLockSkipsTheMapButNotTheTable) {
  const auto file = folder_.write("a.bin", "x");
  keep(*cache_, file, kHashes);
  // The exception leaves with() and is caught here, but the lock stays poisoned for the rest of
  // the test. From then on the map counts as empty: lookups miss and len() is 0, without any error
  // reaching the caller.
  try {
    (void)cache_->entries().with([](CacheMap&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(cache_->lookup(file));
  EXPECT_EQ(cache_->len(), 0u);
  const auto other = folder_.write("b.bin", "y");
  keep(*cache_, other, kHashes);
  // One row dates from before the failure and one from after it, so writing to the table does not
  // need the map.
  EXPECT_EQ(rows(), 2u);
  EXPECT_TRUE(cache_->clear(*database_));
  EXPECT_EQ(rows(), 0u);
}

TEST_F(FileHashCacheTest, WhatCountsAsGone) {
  const auto file = folder_.write("a.bin", "x");
  EXPECT_FALSE(is_gone(file.string()));
  // Only a path that is really absent counts as gone. Any other failure leaves the question open,
  // and the row must then be kept, as the next case shows.
  EXPECT_TRUE(is_gone((folder_ / "missing").string()));
  // A component that is a file: another failure than "not found".
  EXPECT_FALSE(is_gone((file / "below").string()));

  const auto target = folder_.write("target.bin", "t");
  const auto link = folder_ / "link.bin";
  stdfs::create_symlink(target, link);
  // The key is the link's own path, while the stamp is read from the target. Removing the target
  // therefore ends the hits but does not make the row ready for pruning.
  keep(*cache_, link, kHashes);
  EXPECT_EQ(cache_->lookup(link), kHashes);
  stdfs::remove(target);
  EXPECT_FALSE(is_gone(link.string())) << "the link itself exists";
  EXPECT_FALSE(cache_->lookup(link)) << "but its facts cannot be read through it";
}

TEST_F(FileHashCacheTest, PruningForgetsGoneFilesThenTheOldest) {
  const auto never = [] { return false; };
  auto report = prune(*cache_, *database_, 5, std::chrono::milliseconds(0), never);
  ASSERT_TRUE(report);
  // The three numbers are the rows of gone files, the rows dropped for being oldest, and the rows
  // left. An empty table is a normal result and not an error.
  EXPECT_EQ(*report, (PruneReport{0, 0, 0}));

  std::vector<stdfs::path> files;
  for (int i = 0; i < 6; ++i) files.push_back(folder_.write("f" + std::to_string(i), "x"));
  for (const auto& f : files) keep(*cache_, f, kHashes);
  // Storing an existing path makes its row the newest.
  keep(*cache_, files[0], kHashes);

  report = prune(*cache_, *database_, 6, std::chrono::milliseconds(0), never);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (PruneReport{0, 0, 6})) << "exactly at the limit";

  report = prune(*cache_, *database_, 5, std::chrono::milliseconds(0), never);
  ASSERT_TRUE(report);
  // After the second store of files[0] the order by age is 1, 2, 3, 4, 5, 0. Six rows against a
  // limit of 5 cost one row, the one of files[1].
  EXPECT_EQ(*report, (PruneReport{0, 1, 5}));
  EXPECT_FALSE(cache_->lookup(files[1])) << "the row stored longest ago goes";
  EXPECT_EQ(cache_->lookup(files[0]), kHashes);

  stdfs::remove(files[2]);
  stdfs::remove(files[3]);
  report = prune(*cache_, *database_, 5, std::chrono::milliseconds(0), never);
  ASSERT_TRUE(report);
  // Gone files are dealt with first: five rows less two leave three, which is under the limit, so
  // no row of an existing file is lost.
  EXPECT_EQ(*report, (PruneReport{2, 0, 3}));
  EXPECT_EQ(cache_->len(), 3u);
}

TEST_F(FileHashCacheTest, ForgettingGoesInChunksAndAStopEndsAPruneAfterItsBatch) {
  // These files are never created, and their rows bypass cache_, whose map stays empty. The counts
  // below therefore come from the table.
  std::vector<std::string> paths;
  for (int i = 0; i < 1100; ++i) {
    paths.push_back((folder_ / ("gone" + std::to_string(i))).string());
    ASSERT_TRUE(db::sqlite::cache_put(*database_, paths.back(), {kHashes.sha256, kHashes.md5, 1, 1}));
  }
  EXPECT_EQ(*forget_paths(*cache_, *database_, std::span(paths).first(250), std::chrono::milliseconds(0)),
            250u);
  // An empty list is allowed and forgets nothing.
  EXPECT_EQ(*forget_paths(*cache_, *database_, {}, std::chrono::milliseconds(0)), 0u);

  int asked = 0;
  // The first question is answered with false and later ones with true, which lets exactly one
  // batch through.
  const auto stop_after_first_batch = [&] { return ++asked > 1; };
  auto report = prune(*cache_, *database_, 10, std::chrono::milliseconds(0), stop_after_first_batch);
  ASSERT_TRUE(report);
  // 1100 rows less the 250 forgotten above make 850, and one batch of 500 leaves 350. That is far
  // above the limit of 10, yet the second number is 0: the stop also skips the dropping of the
  // oldest rows.
  EXPECT_EQ(*report, (PruneReport{500, 0, 350}));
}

TEST_F(FileHashCacheTest, TheServiceCleanerEndsWhenItsStopFlagIsSet) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  CleanerTiming timing;
  // A short tick makes the cleaner look at the flag often; the 30 ms sleep below spans several
  // ticks in which it must keep running.
  timing.tick = std::chrono::milliseconds(5);
  std::atomic<bool> ended = false;
  std::thread cleaner([&] {
    run_cleaner(cache_, database_, stop, timing);
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(ended);
  stop->store(true);
  // The thread uses locals of this test by reference, so it must be joined before they go. A
  // cleaner that ignored the flag would hang here.
  cleaner.join();
  EXPECT_TRUE(ended);

  // With no wait the cleaner prunes at once and logs; a set flag ends it after.
  const auto file = folder_ / "gone.bin";
  // The file does not exist, so the first prune has a row to remove, and the falling row count
  // shows from outside that it ran.
  ASSERT_TRUE(db::sqlite::cache_put(*database_, file.string(), {kHashes.sha256, kHashes.md5, 1, 1}));
  timing.first_wait = std::chrono::seconds(0);
  // The flag is still set from the first part and must be cleared before the second cleaner
  // starts.
  stop->store(false);
  std::thread quick([&] { run_cleaner(cache_, database_, stop, timing); });
  // Waits at most 400 times 5 ms, about 2 seconds, and ends as soon as the row is gone. Setting
  // the flag without this wait could end the cleaner before it pruned.
  for (int i = 0; i < 400 && rows() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop->store(true);
  quick.join();
  EXPECT_EQ(rows(), 0u);
}

}  // namespace
}  // namespace app_lib::engine::cache
