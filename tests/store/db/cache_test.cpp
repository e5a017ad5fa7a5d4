/*
 * Tests the table of file hashes kept by path, against a database file in a temporary folder. Rows
 * go in through put, or through raw SQL when many are needed, and the tests then walk, count,
 * remove or clear them. Together they fix three rules: a walk goes from oldest to youngest,
 * storing a path again renews its age, and a removal of several paths happens as a whole or not at
 * all.
 */
#include "store/db/cache.h"

#include <gtest/gtest.h>

#include "store/db/db_test_support.h"

namespace app_lib::db::sqlite {
namespace {

using testing::open_or_fail;
using testing::TempFolder;

class DbCache : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
  }
  // The hash follows from the path, so "a" is stored with "h-a" and an expected row can be written
  // out without a lookup.
  void put(const std::string& path, std::optional<std::string> md5 = std::nullopt) {
    ASSERT_TRUE(cache_put(*database_, path, CachedFileHash{"h-" + path, std::move(md5), 10, 20}));
  }
  // Declared before database_, so it is destroyed after it and the folder is still there while the
  // handle goes away.
  TempFolder temp_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbCache, WalksInBatchesFromTheOldest) {
  // The recursive query counts i from 0 to 1199, giving 1200 rows inserted in the order p0 to
  // p1199.
  testing::exec_on_file(
      database_->file(),
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
      "INSERT INTO file_hash_cache (path, hash, modified_at, size) SELECT 'p' || i, 'h', 1, 2 FROM n");
  std::vector<std::size_t> sizes;
  std::int64_t after = 0;
  for (;;) {
    auto batch = cache_walk(*database_, after, 500);
    ASSERT_TRUE(batch.has_value());
    if (batch->empty()) break;
    sizes.push_back(batch->size());
    // The key of the last row becomes the lower bound of the next call, which excludes that row.
    // 1200 rows give 500, 500 and 200, and the fourth, empty batch ends the loop.
    after = batch->back().first;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_TRUE(cache_walk(*database_, after, 500)->empty());

  // Storing a path again makes it the youngest.
  put("p0");
  // p0 has moved behind p1199, so p1 now leads. The count stays at 1200 because the path was
  // replaced, not added a second time.
  EXPECT_EQ(*cache_oldest(*database_, 2), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(*cache_count(*database_), 1200u);
}

TEST_F(DbCache, LoadRemoveAndClear) {
  put("a", "md5-a");
  put("b");
  auto all = cache_load_all(*database_);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("a"), (CachedFileHash{"h-a", "md5-a", 10, 20}));
  EXPECT_EQ(all->at("b").md5, std::nullopt);

  EXPECT_EQ(*cache_remove_paths(*database_, {}), 0u);
  const std::vector<std::string> paths = {"a", "missing", "a"};
  // The result counts deleted rows, not paths given: "a" gives 1, while "missing" and the repeated
  // "a" give 0.
  EXPECT_EQ(*cache_remove_paths(*database_, paths), 1u);
  EXPECT_EQ(*cache_count(*database_), 1u);

  ASSERT_TRUE(cache_clear(*database_));
  EXPECT_EQ(*cache_count(*database_), 0u);
  EXPECT_TRUE(cache_load_all(*database_)->empty());
  EXPECT_TRUE(cache_walk(*database_, 0, 10)->empty());
}

TEST_F(DbCache, FailedRemovalDeletesNothing) {
  put("a");
  put("b");
  // A trigger that refuses the second delete stands for any failing statement.
  testing::exec_on_file(database_->file(),
                        "CREATE TRIGGER refuse BEFORE DELETE ON file_hash_cache WHEN old.path = 'b' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<std::string> paths = {"a", "b"};
  auto removed = cache_remove_paths(*database_, paths);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().carried(), "refused");
  // The delete of "a" had already passed when "b" was refused, so a count of 2 shows that it was
  // rolled back.
  EXPECT_EQ(*cache_count(*database_), 2u);
}

}  // namespace
}  // namespace app_lib::db::sqlite
