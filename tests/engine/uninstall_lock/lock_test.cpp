/*
 * Checks which uninstall locks are accepted, how the lock file is written, read and removed, and
 * what a lock sent from the company console does to one already there. The tests work in temporary
 * folders, so a lock left by one test or table row is not seen by the next. They put a lock or raw
 * text in the folder, call the lock functions, then look at the result through read_lock_file,
 * status or the bytes on disk. A fixed salt and hash serve where their form is what matters; the
 * upper-case test is the one that runs the hashing.
 */
#include "engine/uninstall_lock/lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/records/record.h"
#include "base/secret_compare.h"
#include "support/temp_folder.h"

namespace app_lib::uninstall_lock_test {
namespace {

namespace lock = protection_service::uninstall_lock;
using lock::Lock;
using lock::LockStatus;
using test_support::TempFolder;

// 32 and 64 hex digits, the lengths that WhichLocksCount pins from both sides. No password belongs
// to this pair, so it suits tests of storage but not of matching.
const std::string kSalt(32, 'a');
const std::string kHash(64, 'b');

// Gives the raw text on disk, so a test can compare what was written without going through
// read_lock_file.
std::string lock_text(const TempFolder& folder) {
  return TempFolder::read(folder / std::string(lock::kLockFileName));
}

TEST(UninstallLockRules, WhichLocksCount) {
  struct Case {
    Lock lock;
    bool valid;
  };
  // The rows sit on both sides of each limit: 31 and 33 around a salt of 32, 63 and 65 around a
  // hash of 64, 200 and 201 for the account. "g" and "-" keep the length right, so the digit check
  // has to refuse them. An empty account is valid on a managed lock and not on a person's, while
  // the limit of 200 holds for both.
  const Case cases[] = {
      {{kSalt, kHash, "user-1", false}, true},
      {{kSalt, kHash, "", true}, true},
      {{std::string(31, 'a'), kHash, "user-1", false}, false},
      {{std::string(33, 'a'), kHash, "user-1", false}, false},
      {{kSalt, std::string(63, 'b'), "user-1", false}, false},
      {{kSalt, std::string(65, 'b'), "user-1", false}, false},
      {{std::string(31, 'a') + "g", kHash, "user-1", false}, false},
      {{kSalt, std::string(63, 'b') + "-", "user-1", false}, false},
      {{"0123456789ABCDEFabcdef0123456789", std::string(32, 'F') + std::string(32, '9'), "u", false}, true},
      {{kSalt, kHash, "", false}, false},
      {{kSalt, kHash, std::string(200, 'x'), false}, true},
      {{kSalt, kHash, std::string(201, 'x'), false}, false},
      {{kSalt, kHash, std::string(201, 'x'), true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lock.is_valid(), c.valid) << codec::to_text(c.lock);
    TempFolder folder;
    // The text goes into the file directly, so the reader itself has to turn down an invalid lock
    // that parses well.
    folder.write(std::string(lock::kLockFileName), codec::to_text(c.lock));
    EXPECT_EQ(lock::read_lock_file(folder.path()).has_value(), c.valid) << codec::to_text(c.lock);
  }
}

TEST(UninstallLockFile, FilesThatAreNoLock) {
  TempFolder folder;
  EXPECT_EQ(lock::read_lock_file(folder.path()), std::nullopt);
  EXPECT_EQ(lock::status(folder.path()), LockStatus{});
  // The four values of a valid lock in field order, but as a JSON array. With nothing wrong in the
  // values, the shape alone must cause the refusal.
  const std::string array = R"([")" + kSalt + R"(",")" + kHash + R"(","user-1",false])";
  for (const std::string& text : {std::string(""), std::string("null"), std::string("{"),
                                  std::string(R"({"salt":"a"})"), array,
                                  std::string(R"({"salt":1,"hash":"b","account":"c","managed":false})")}) {
    folder.write(std::string(lock::kLockFileName), text);
    EXPECT_EQ(lock::read_lock_file(folder.path()), std::nullopt) << text;
  }
  // A folder in the file's place cannot be read either.
  std::filesystem::remove(folder / std::string(lock::kLockFileName));
  // The file left by the loop has to be gone by now, as create_directory throws when a plain file
  // holds the name.
  std::filesystem::create_directory(folder / std::string(lock::kLockFileName));
  EXPECT_EQ(lock::read_lock_file(folder.path()), std::nullopt);
}

TEST(UninstallLockFile, WrittenReadAndRemoved) {
  TempFolder folder;
  const Lock person{kSalt, kHash, "user-1", false};
  ASSERT_TRUE(lock::write_lock_file(folder.path(), person));
  EXPECT_EQ(lock_text(folder), codec::to_text(person));
  EXPECT_FALSE(std::filesystem::exists(folder / "uninstall-lock.json.new"));
  EXPECT_EQ(lock::read_lock_file(folder.path()), person);
  // The status carries the salt and the managed flag but neither the hash nor the account, which
  // the exact text below pins as well.
  EXPECT_EQ(lock::status(folder.path()), (LockStatus{true, kSalt, false}));
  EXPECT_EQ(codec::to_text(lock::status(folder.path())),
            R"({"on":true,"salt":")" + kSalt + R"(","managed":false})");

  ASSERT_TRUE(lock::remove_lock_file(folder.path()));
  EXPECT_FALSE(std::filesystem::exists(folder / std::string(lock::kLockFileName)));
  EXPECT_TRUE(lock::remove_lock_file(folder.path()));  // nothing there counts as removed
  EXPECT_EQ(codec::to_text(lock::status(folder.path())), R"({"on":false,"salt":null,"managed":false})");
}

TEST(UninstallLockFile, FailuresAreTold) {
  TempFolder folder;
  const Lock person{kSalt, kHash, "user-1", false};
  // A file where the folder should be.
  const auto not_a_folder = folder.write("file", "x");
  const auto written = lock::write_lock_file(not_a_folder, person);
  ASSERT_FALSE(written);
  // rfind with position 0 can match at the start alone, so this is a "starts with" test. The rest
  // of the message is left open.
  EXPECT_EQ(written.error().rfind("Could not save the password: ", 0), 0u) << written.error();
  // A folder with something in it where the lock should be: it can be
  // neither replaced nor removed, and the ".new" file does not stay behind.
  folder.write("uninstall-lock.json/inside", "x");
  const auto replaced = lock::write_lock_file(folder.path(), person);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().rfind("Could not save the password: ", 0), 0u) << replaced.error();
  EXPECT_FALSE(std::filesystem::exists(folder / "uninstall-lock.json.new"));
  // The file inside matters here: a plain remove call would delete an empty folder, and the
  // failure would not come about.
  const auto removed = lock::remove_lock_file(folder.path());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().rfind("Could not remove the password: ", 0), 0u) << removed.error();
}

// Stored upper-case hex still counts as a lock, but the program's hashes are
// lower-case and the proof is compared byte for byte, so it never matches.
TEST(UninstallLockFile, UpperCaseHashIsReadButNeverMatches) {
  const std::string salt = "636f7276616e7469732d73616c742d31";
  const std::string hash = lock::hash_password("x", salt).value();
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
  // stay as they are and a to f become A to F.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TempFolder folder;
  folder.write(std::string(lock::kLockFileName), codec::to_text(Lock{salt, upper, "user-1", false}));
  const auto stored = lock::read_lock_file(folder.path());
  ASSERT_TRUE(stored);
  // Password and salt are the same as when the hash was made, so letter case is the one difference
  // between the two sides.
  EXPECT_FALSE(same_secret(lock::hash_password("x", stored->salt).value(), stored->hash));
}

TEST(UninstallLockCompany, AppliedFromTheConsole) {
  const std::string other_salt(32, 'c');
  const Lock person{kSalt, kHash, "user-1", false};
  // What a wish of {true, kSalt, kHash} must turn into: no account, and marked as managed.
  const Lock company{kSalt, kHash, "", true};
  struct Case {
    const char* what;
    std::optional<Lock> before;
    fleet::CompanyLock wish;
    // An empty value means that no lock may be readable afterwards.
    std::optional<Lock> after;
    std::optional<std::string_view> error;
  };
  // Switching off removes a managed lock and leaves a person's alone, while switching on replaces
  // either kind. A wish that cannot be used fails and must leave the earlier lock in place: with a
  // 31-digit salt, the person's lock is still read back.
  const Case cases[] = {
      {"off keeps a person's lock", person, {false, std::nullopt, std::nullopt}, person, std::nullopt},
      {"off removes the company's", company, {false, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {"off without a lock", std::nullopt, {false, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {"on sets it", std::nullopt, {true, kSalt, kHash}, company, std::nullopt},
      {"on replaces a person's", person, {true, kSalt, kHash}, company, std::nullopt},
      {"on replaces another company lock", Lock{other_salt, kHash, "", true}, {true, kSalt, kHash}, company,
       std::nullopt},
      {"short salt", person, {true, std::string(31, 'a'), kHash}, person, lock::kCompanyLockUnusable},
      {"long hash", person, {true, kSalt, std::string(65, 'b')}, person, lock::kCompanyLockUnusable},
      {"no hash", std::nullopt, {true, kSalt, std::nullopt}, std::nullopt, lock::kCompanyLockUnusable},
      {"no salt", company, {true, std::nullopt, kHash}, company, lock::kCompanyLockUnusable},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    if (c.before) {
      ASSERT_TRUE(lock::write_lock_file(folder.path(), *c.before));
    }
    const auto applied = lock::apply_company_lock(folder.path(), c.wish);
    EXPECT_EQ(applied.has_value(), !c.error) << c.what;
    // Asking a successful result for its error is undefined, so a row that should have failed but
    // did not is reported by the check above and skipped here.
    if (c.error && !applied) {
      EXPECT_EQ(applied.error(), *c.error) << c.what;
    }
    // Runs for failed rows too, which is what shows that a refused wish changed nothing.
    EXPECT_EQ(lock::read_lock_file(folder.path()), c.after) << c.what;
  }
}

// The same company lock sent again writes nothing.
TEST(UninstallLockCompany, SameLockTwiceWritesOnce) {
  TempFolder folder;
  const fleet::CompanyLock wish{true, kSalt, kHash};
  ASSERT_TRUE(lock::apply_company_lock(folder.path(), wish));
  const auto file = folder / std::string(lock::kLockFileName);
  // The word struct is required, since a function named stat hides the type of that name.
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  ASSERT_TRUE(lock::apply_company_lock(folder.path(), wish));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  // Inode numbers show a replacement even when both calls fall within one clock tick. A new file
  // made while the old one still exists cannot share its number.
  EXPECT_EQ(first.st_ino, second.st_ino);  // a write would have renamed a new file over it
  EXPECT_EQ(lock_text(folder), codec::to_text(Lock{kSalt, kHash, "", true}));
}

}  // namespace
}  // namespace app_lib::uninstall_lock_test
