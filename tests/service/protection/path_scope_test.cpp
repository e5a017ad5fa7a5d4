/*
 * Checks which paths a caller may see: a scope is built from the profile list, the caller's SID
 * and the administrator flag, and holds the folders of the other users. Paths are brought to one
 * spelling and links are followed before they are compared with those folders. Filters made from
 * one or several scopes give the same decision as a callable.
 */
#include "service/protection/path_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/shared.h"
#include "support/temp_folder.h"

namespace {

using app_lib::protection_service::host::PathScope;
using app_lib::protection_service::host::UserProfile;

// The spellings differ on purpose: mixed case, forward slashes and a closing slash must all come
// to the same form.
const UserProfile kProfiles[] = {
    {"S-1-5-21-1", "C:\\Users\\me"},
    {"S-1-5-21-2", "C:\\Users\\Bob"},
    {"S-1-5-21-3", "C:/Users/alice/"},
};

TEST(PathScopeTest, OtherUsersFoldersAreRefusedHoweverThePathIsSpelled) {
  const PathScope scope = PathScope::for_caller(kProfiles, "S-1-5-21-1", false);
  EXPECT_EQ(scope.other_users_folders, (std::vector<std::string>{"c:\\users\\bob\\", "c:\\users\\alice\\"}));
  struct Case {
    const char* path;
    bool allowed;
  };
  // Dots are resolved before the comparison, so me\..\Bob is refused as Bob's, while Bob\..\me
  // ends in the caller's own folder and is allowed.
  const Case cases[] = {
      {"C:\\Users\\me\\doc.txt", true},
      {"D:\\data\\file", true},
      {"C:\\Users\\Bobby\\file", true},  // whole folder names only
      {"C:\\Users\\Bob\\file", false},
      {"c:/users/bob", false},  // the folder itself
      {"C:\\USERS\\ALICE\\x", false},
      {"\\\\?\\C:\\Users\\Bob\\x", false},
      {"C:\\Users\\me\\..\\Bob\\secret.txt", false},
      {"C:\\Users\\.\\Bob\\x", false},
      {"C:\\Users\\\\Bob\\x", false},
      {"C:\\Users\\me\\..\\..\\..\\..\\Users\\alice\\x", false},  // ".." stops at the drive
      {"C:\\Users\\Bob\\..\\me\\x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  // A refused path is replaced whole, so not even the file name shows; an allowed one keeps its
  // spelling.
  EXPECT_EQ(scope.shown_path("C:\\Users\\Bob\\x"), "Another user's file");
  EXPECT_EQ(scope.shown_path("C:\\Users\\me\\x"), "C:\\Users\\me\\x");
}

TEST(PathScopeTest, AdministratorsAndOwnProfileAreAllowed) {
  EXPECT_TRUE(PathScope::for_caller(kProfiles, "S-1-5-21-1", true).allows("C:\\Users\\Bob\\x"));
  // The caller's SID is compared ignoring ASCII case.
  const PathScope bob = PathScope::for_caller(kProfiles, "s-1-5-21-2", false);
  EXPECT_TRUE(bob.allows("C:\\Users\\Bob\\x"));
  EXPECT_FALSE(bob.allows("C:\\Users\\me\\x"));
  // Prefixes put in by hand are compared in the same form.
  PathScope by_hand;
  by_hand.other_users_folders = {"C:/Users/Carol"};
  EXPECT_FALSE(by_hand.allows("c:\\users\\carol\\x"));
}

TEST(PathScopeTest, LinksIntoAnotherProfileAreFollowed) {
  app_lib::test_support::TempFolder temp;
  const auto mine = temp.path() / "home" / "me";
  const auto theirs = temp.path() / "home" / "bob";
  std::filesystem::create_directories(mine);
  std::filesystem::create_directories(theirs / "private");
  // The link lies in the caller's own folder, so its text alone would be allowed; its target
  // decides.
  std::filesystem::create_directory_symlink(theirs, mine / "shortcut");
  const UserProfile profiles[] = {{"S-1-5-21-1", app_lib::text::from_path(mine)},
                                  {"S-1-5-21-2", app_lib::text::from_path(theirs)}};
  const PathScope scope = PathScope::for_caller(profiles, "S-1-5-21-1", false);
  EXPECT_TRUE(scope.allows(app_lib::text::from_path(mine / "file.txt")));
  EXPECT_FALSE(scope.allows(app_lib::text::from_path(mine / "shortcut" / "private" / "file.txt")));
  EXPECT_FALSE(scope.allows(app_lib::text::from_path(mine / "shortcut")));
}

TEST(ScopeFiltersTest, AnyOfTheScopesAndTheCallersOwn) {
  using app_lib::protection_service::host::any_scope_allows;
  using app_lib::protection_service::host::PathFilter;
  using app_lib::protection_service::host::scope_filter;
  const PathScope not_bob = PathScope::for_caller(kProfiles, "S-1-5-21-1", false);
  const PathScope not_me = PathScope::for_caller(kProfiles, "S-1-5-21-2", false);
  const PathScope everything = PathScope::for_caller(kProfiles, "S-1-5-21-1", true);
  struct Case {
    std::vector<PathScope> scopes;
    const char* path;
    bool allowed;
  };
  // One scope that allows the path is enough, and an empty list allows nothing.
  const Case cases[] = {
      {{}, "C:\\anything", false},
      {{not_bob}, "C:\\Users\\Bob\\x", false},
      {{not_bob, not_me}, "C:\\Users\\Bob\\x", true},  // the second scope allows it
      {{not_bob, everything}, "C:\\Users\\alice\\x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(any_scope_allows(c.scopes)(c.path), c.allowed) << c.path;

  const PathFilter owner = scope_filter(not_bob);
  EXPECT_FALSE(owner("C:\\Users\\Bob\\x"));
  EXPECT_TRUE(owner("C:\\Users\\me\\x"));
}

}  // namespace
