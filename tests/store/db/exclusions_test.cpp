#include "store/db/exclusions.h"

#include <gtest/gtest.h>

#include "store/db/db_test_support.h"

namespace app_lib::db::exclusions {
namespace {

using testing::open_or_fail;
using testing::TempFolder;

TEST(DbExclusions, WholeDrivesAreRefused) {
  for (std::string_view path : {"C:", "c:", "C:\\", "C:\\\\", "C:/", "\\\\?\\C:\\", "", "\\", "/"}) {
    EXPECT_TRUE(is_whole_drive(path)) << path;
  }
  for (std::string_view path : {"C:\\Data", "D:\\Games\\", "/home/me"})
    EXPECT_FALSE(is_whole_drive(path)) << path;
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  auto refused = add_folder(*database, "C:\\");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Config);
  EXPECT_EQ(refused.error().carried(), kWholeDriveRefused);
  EXPECT_TRUE(list(*database)->empty());
}

TEST(DbExclusions, AddsListRemovesAndKeepsTheIndexInStep) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  auto folder = add_folder(*database, "/srv/Games");
  ASSERT_TRUE(folder.has_value());
  auto twice = add_folder(*database, "/srv/Games");
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(folder->id, twice->id);
  auto file = add_file(*database, "C:\\tool.exe", std::string(64, 'A'));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->sha256, std::string(64, 'a'));
  ASSERT_TRUE(add(*database, "file", "C:\\nohash.exe", std::nullopt));
  EXPECT_EQ(list(*database)->size(), 4u);
  {
    auto index = database->exclusion_index().read();
    ASSERT_TRUE(index.has_value());
    // Compared as this computer's file system does: letter case counts.
    EXPECT_TRUE((*index)->folder_excludes_text("/srv/Games/x.exe"));
    EXPECT_TRUE((*index)->folder_excludes_text("/srv/Games/sub/y.so"));
    EXPECT_FALSE((*index)->folder_excludes_text("/srv/games/sub/y.so"));
    EXPECT_FALSE((*index)->folder_excludes_text("/srv/GamesX/z.bin"));
    EXPECT_TRUE((*index)->hash_excluded(std::string(64, 'a')));
    EXPECT_FALSE((*index)->folder_excludes_text("C:\\nohash.exe"));
  }
  ASSERT_TRUE(remove(*database, folder->id));
  ASSERT_TRUE(remove(*database, twice->id));
  ASSERT_TRUE(remove(*database, "no such id"));
  auto index = database->exclusion_index().read();
  EXPECT_FALSE((*index)->folder_excludes_text("/srv/Games/x.exe"));
  EXPECT_EQ(list(*database)->size(), 2u);
}

TEST(DbExclusions, AnOwnerIsKeptInTheTableOnly) {
  TempFolder temp;
  auto database = open_or_fail(temp.path());
  ASSERT_TRUE(database);
  auto mine = add_file(*database, "/home/a/tool", std::string(64, 'b'), std::string("S-1-22-1-54321"));
  ASSERT_TRUE(mine.has_value());
  auto everyone = add_file(*database, "/opt/tool", std::string(64, 'c'));
  ASSERT_TRUE(everyone.has_value());
  auto rows = list_with_owners(*database);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) {
    EXPECT_EQ(row.owner_sid,
              row.id == mine->id ? std::optional<std::string>("S-1-22-1-54321") : std::nullopt);
  }
  // The record keeps its five fields, whoever owns the row.
  auto records = list(*database);
  ASSERT_TRUE(records.has_value());
  for (const auto& record : *records) {
    EXPECT_EQ(codec::to_text(record).find("S-1-22"), std::string::npos);
  }
}

}  // namespace
}  // namespace app_lib::db::exclusions
