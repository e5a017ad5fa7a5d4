/*
 * Runs read_dir_next_ok over a temporary folder of one file and one subfolder, then once more past
 * the end, where it must still give nullopt.
 */
#include "platform/fs/listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "support/temp_folder.h"

namespace app_lib::platform::fs {
namespace {

TEST(FolderListing, GivesEachEntryThenNoneAndStaysAtItsEnd) {
  test_support::TempFolder temp;
  std::ofstream(temp / "one.txt") << "1";
  std::filesystem::create_directory(temp / "sub");
  std::error_code ec;
  std::filesystem::directory_iterator listing(temp.path(), ec);
  ASSERT_FALSE(ec);
  // Directory order is unspecified, so the names are compared as a set; the iterator yields
  // neither "." nor "..".
  std::set<std::string> names;
  while (auto entry = read_dir_next_ok(listing)) names.insert(entry->path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"one.txt", "sub"}));
  EXPECT_EQ(read_dir_next_ok(listing), std::nullopt);

  // A listing that never opened is at its end from the start.
  std::filesystem::directory_iterator missing(temp / "gone", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(read_dir_next_ok(missing), std::nullopt);
}

}  // namespace
}  // namespace app_lib::platform::fs
