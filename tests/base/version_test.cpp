/*
 * Checks which texts pass as release versions, which pass as the looser version texts for an
 * address, and how two releases are compared. It also holds the program's own version to the
 * release form.
 */
#include "base/version.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/build_info.h"

namespace app_lib {
namespace version_test {

// Nine digits keep a part below 1,000,000,000, which fits in 32 bits.
TEST(Version, ReleaseVersionsAreThreePartsOfUpToNineDigits) {
  for (const std::string_view text : {"1.2.3", "0.0.0", "01.2.4", "123456789.1.1"})
    EXPECT_TRUE(is_release_version(text)) << text;
  for (const std::string_view text :
       {"1.2", "1.2.3-beta", "1.2.3.4", "1..3", "1.2.", "", "1234567890.1.1", " 1.2.3", "1.2.3+7", "a.b.c"})
    EXPECT_FALSE(is_release_version(text)) << text;
}

TEST(Version, VersionTextsForAnAddress) {
  for (const std::string_view text : {"1.2.3", "1.2.3-beta.4", "10", "0.4.18-rc1"})
    EXPECT_TRUE(is_version_text(text)) << text;
  for (const std::string_view text : {"", "1.2.3-", "1.2.3-a-b", "1.2.3&x=1", "1.2.3#", "1.2.3 ", "1..2", ".1",
                                      "1.2.3?q", "../1", "1.2.3-beta/x", "1.2.3+7"})
    EXPECT_FALSE(is_version_text(text)) << text;
  // Digits alone would pass; it is the 65 characters that are too many.
  EXPECT_FALSE(is_version_text(std::string(65, '1')));
}

TEST(Version, NewerComparesTheThreeNumbersInOrder) {
  struct Row {
    std::string_view candidate, installed;
    bool newer;
  };
  // Parts compare as numbers, so `01` equals `1` and 2.0.0 beats 1.99.99. If either side is not a
  // release the answer is false, even for 1.2.4 over `junk`.
  for (const Row& row : {Row{"1.2.4", "1.2.3", true}, Row{"1.3.0", "1.2.9", true}, Row{"2.0.0", "1.99.99", true},
                         Row{"01.2.4", "1.2.3", true}, Row{"1.2.3", "1.2.3", false}, Row{"1.2.2", "1.2.3", false},
                         Row{"1.2.3-beta", "1.2.3", false}, Row{"1.2", "1.1.0", false}, Row{"1.2.4", "junk", false}})
    EXPECT_EQ(newer_than(row.candidate, row.installed), row.newer) << row.candidate << " over " << row.installed;
}

TEST(Version, TheProgramsOwnVersionIsARelease) {
  EXPECT_TRUE(is_release_version(build::version())) << build::version();
  EXPECT_EQ(build::update_key().size(), 152u);
}

}  // namespace version_test
}  // namespace app_lib
