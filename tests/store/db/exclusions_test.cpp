/*
 * Tests the exclusions in both places they live: the rows in the database and the index in memory
 * that answers whether a path or hash is excluded. Additions and removals go through the module's
 * functions, and the tests then ask the index and the list separately, since a change must reach
 * both. The rest covers what is refused, how links are resolved and where a row's owner may
 * appear.
 */
#include "store/db/exclusions.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  // The refusal has to come before anything is stored.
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
  // Adding the same folder again is no error and makes a second row with its own id.
  EXPECT_NE(folder->id, twice->id);
  // The digest goes in with capital letters and is kept in small ones, the form the index is asked
  // for below.
  auto file = add_file(*database, "C:\\tool.exe", std::string(64, 'A'));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->sha256, std::string(64, 'a'));
  // Without a hash the file gets a row, which makes 4, but its path excludes nothing in the index.
  ASSERT_TRUE(add(*database, "file", "C:\\nohash.exe", std::nullopt));
  EXPECT_EQ(list(*database)->size(), 4u);
  {
    // The guard ends with this block, before remove has to change the same index.
    auto index = database->exclusion_index().read();
    ASSERT_TRUE(index.has_value());
    // Compared as this computer's file system does: letter case counts.
    EXPECT_TRUE((*index)->folder_excludes_text("/srv/Games/x.exe"));
    EXPECT_TRUE((*index)->folder_excludes_text("/srv/Games/sub/y.so"));
    EXPECT_FALSE((*index)->folder_excludes_text("/srv/games/sub/y.so"));
    // Shares its first letters with /srv/Games but is another folder, so comparing plain text
    // prefixes would be wrong.
    EXPECT_FALSE((*index)->folder_excludes_text("/srv/GamesX/z.bin"));
    EXPECT_TRUE((*index)->hash_excluded(std::string(64, 'a')));
    EXPECT_FALSE((*index)->folder_excludes_text("C:\\nohash.exe"));
  }
  ASSERT_TRUE(remove(*database, folder->id));
  // Two rows name the folder, so both must go before the index is expected to let it through.
  ASSERT_TRUE(remove(*database, twice->id));
  // Removing an unknown id counts as success and changes nothing.
  ASSERT_TRUE(remove(*database, "no such id"));
  auto index = database->exclusion_index().read();
  EXPECT_FALSE((*index)->folder_excludes_text("/srv/Games/x.exe"));
  EXPECT_EQ(list(*database)->size(), 2u);
}

// A folder chosen through a link is kept as the folder it leads to, and a
// file is inside an excluded folder by where it really is, at whole
// components, whichever of the two names the scan meets it by.
TEST(DbExclusions, AFolderChosenThroughALinkExcludesItsFiles) {
  TempFolder temp;
  const auto real = temp.path() / "srv" / "data";
  const auto home = temp.path() / "home";
  std::filesystem::create_directories(real / "sub");
  // A sibling whose name begins with "data", to catch a comparison that stops in the middle of a
  // component.
  std::filesystem::create_directories(temp.path() / "srv" / "data2");
  std::filesystem::create_directories(home);
  std::filesystem::create_directory_symlink(real, home / "Data");
  auto database = open_or_fail(temp.path() / "db");
  ASSERT_TRUE(database);
  auto added = add_folder(*database, (home / "Data").string());
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->path, real.string()) << "kept resolved";
  EXPECT_EQ(list(*database)->front().path, real.string());
  {
    auto index = database->exclusion_index().read();
    ASSERT_TRUE(index.has_value());
    // None of these files exists on disk, so resolving has to cope with a missing last part. The
    // excluded folder itself gives false: only what lies inside it is covered.
    const std::pair<std::filesystem::path, bool> cases[] = {
        {real / "keep.com", true},
        {real / "sub" / "deep.com", true},
        {home / "Data" / "keep.com", true},
        {home / "Data" / "sub" / "deep.com", true},
        {real, false},
        {temp.path() / "srv" / "data2" / "x.com", false},
        {home / "other.com", false},
    };
    for (const auto& [path, excluded] : cases) {
      EXPECT_EQ((*index)->folder_excludes(path), excluded) << path;
    }
  }
  // The real folder excluded by its own name covers what a link to it shows.
  auto database2 = open_or_fail(temp.path() / "db2");
  ASSERT_TRUE(database2);
  ASSERT_TRUE(add_folder(*database2, real.string()));
  // The guard from read() lives until the end of this statement, long enough for the question.
  EXPECT_TRUE((*database2->exclusion_index().read())->folder_excludes(home / "Data" / "keep.com"));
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
  // Matched by id, so the test does not depend on the order of the rows.
  for (const auto& row : *rows) {
    EXPECT_EQ(row.owner_sid,
              row.id == mine->id ? std::optional<std::string>("S-1-22-1-54321") : std::nullopt);
  }
  // The record keeps its five fields, whoever owns the row.
  auto records = list(*database);
  ASSERT_TRUE(records.has_value());
  for (const auto& record : *records) {
    // Looks through the whole text form of the record, so an owner would be found under any field
    // name.
    EXPECT_EQ(codec::to_text(record).find("S-1-22"), std::string::npos);
  }
}

}  // namespace
}  // namespace app_lib::db::exclusions
