/*
 * Checks the hashing behind the uninstall lock against fixed reference digests and, where the
 * argon2 command is installed, against a fresh random row. Salts go in as hex text and digests
 * come out as lower-case hex, so the tests compare plain strings. A bad salt yields an error text
 * instead of a digest. hash_new_password draws its own salt, and hashing the same password with
 * that salt must give the stored hash again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/uninstall_lock/lock.h"

namespace app_lib::uninstall_lock_test {
namespace {

namespace lock = protection_service::uninstall_lock;

// The salt and hash are hex text, while the password holds the raw bytes to be hashed.
struct Vector {
  const char* salt;
  std::string password;
  const char* hash;
};

// Made by tests/fixtures/uninstall_lock/make_vectors.sh.
TEST(UninstallLockHash, MatchesReferenceVectors) {
  // The rows cover a one-letter password, UTF-8 bytes outside ASCII and 127 bytes, one below the
  // length the reference command refuses.
  const Vector vectors[] = {
      {"636f7276616e7469732d73616c742d31", "x",
       "e6011605cb6453dcda9857e23b8120478cbd60a7d7c6a8e68cfcf334d98d8131"},
      {"636f7276616e7469732d73616c742d31", "correct horse battery staple",
       "7cf527df004a05bd21851bcaba91854ab4cfb9cadb63759347b7e4181d6d2026"},
      {"636f7276616e7469732d73616c742d32", "open sesame, please",
       "f9aa18640f32b2e7e24904e41b2e2898f6000fe809f0ae38b880bfbd893db230"},
      {"636f7276616e7469732d73616c742d32", "p\xc3\xa4ssw\xc3\xb6rd",
       "a8c1c487ff51bfac29c6e1a53e04e5311f601b39acc51ce489e47bde0a80baee"},
      {"636f7276616e7469732d73616c742d31", std::string(127, 'a'),
       "73e09d423b7c5b8c6b075a86686d66ac3a8cb94afa85e98a09b9cead0a8548a4"},
  };
  for (const auto& v : vectors) {
    const auto hash = lock::hash_password(v.password, v.salt);
    ASSERT_TRUE(hash) << v.password << ": " << hash.error();
    EXPECT_EQ(*hash, v.hash) << v.password;
  }
}

// The same upper-case salt text is the same salt.
TEST(UninstallLockHash, SaltOfEitherCase) {
  EXPECT_EQ(lock::hash_password("x", "639FB26C2B4F34EBF39B32317730903D").value(),
            "e6011605cb6453dcda9857e23b8120478cbd60a7d7c6a8e68cfcf334d98d8131");
}

TEST(UninstallLockHash, DamagedSalts) {
  // A salt must be exactly 16 bytes, or 32 hex digits: 30 digits are too short and 34 too long.
  // Text that can't be decoded counts as damaged whatever its length, but an empty salt is too
  // short.
  const std::pair<const char*, std::string_view> cases[] = {
      {"636f7276616e7469732d73616c742d3", lock::kDamagedSalt},     // odd length
      {"636f7276616e7469732d73616c742d3g", lock::kDamagedSalt},    // not hex
      {"636f7276616e7469732d73616c74\xc3\xa4", lock::kDamagedSalt},  // not ASCII
      {"", lock::kSaltTooShort},
      {"636f7276616e7469732d73616c742d", lock::kSaltTooShort},
      {"636f7276616e7469732d73616c742d3131", lock::kSaltTooLong},
  };
  for (const auto& [salt, want] : cases) {
    const auto hash = lock::hash_password("password", salt);
    ASSERT_FALSE(hash) << salt;
    EXPECT_EQ(hash.error(), want) << salt;
  }
}

// The reference command refuses an empty password and one of 128 bytes, so
// these are checked for being stable and distinct only.
TEST(UninstallLockHash, EmptyAndLongPasswordsAreStable) {
  const char* salt = "636f7276616e7469732d73616c742d31";
  for (const std::string& password : {std::string(), std::string(128, 'b')}) {
    const auto once = lock::hash_password(password, salt);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->size(), 64u);
    EXPECT_EQ(lock::hash_password(password, salt).value(), *once);
    // One more byte must change the digest, which for the 128-byte password also shows that the
    // end isn't cut off.
    EXPECT_NE(lock::hash_password(password + "c", salt).value(), *once);
  }
}

TEST(UninstallLockHash, NewLockHasFreshSaltAndItsHash) {
  const auto first = lock::hash_new_password("correct horse", "user-1");
  const auto second = lock::hash_new_password("correct horse", "user-1");
  ASSERT_TRUE(first && second);
  // The same password and account give two different salts, so equal passwords can't be recognised
  // by equal hashes.
  EXPECT_TRUE(first->is_valid());
  EXPECT_EQ(first->account, "user-1");
  EXPECT_FALSE(first->managed);
  EXPECT_EQ(first->salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first->salt, second->salt);
  EXPECT_EQ(lock::hash_password("correct horse", first->salt).value(), first->hash);
}

// When the reference command is at hand, one fresh random row is checked
// against it too.
TEST(UninstallLockHash, FreshRowMatchesReferenceCommand) {
  if (std::system("command -v argon2 > /dev/null 2>&1") != 0) GTEST_SKIP() << "argon2 is not installed";
  std::random_device seed;
  std::mt19937 random(seed());
  // Only letters and digits, because the salt and password are placed between single quotes in a
  // shell command and need no escaping this way.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const auto pick = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[random() % letters.size()];
    return out;
  };
  const std::string salt = pick(16);
  // The length runs from 1 to 40, never 0, since the command refuses an empty password.
  const std::string password = pick(1 + random() % 40);
  // printf adds no newline, which would otherwise be hashed as part of the password. The options
  // ask for Argon2id with 2 passes, 19456 KiB of memory, one lane and 32 bytes of raw hex; they
  // must agree with what hash_password uses or the digests differ.
  const std::string command = "printf '%s' '" + password + "' | argon2 '" + salt +
                              "' -id -v 13 -t 2 -k 19456 -p 1 -l 32 -r";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[128] = {};
  // The result is kept rather than asserted here, so the pipe is closed even when nothing could be
  // read.
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  ASSERT_TRUE(read);
  std::string expected(line);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  std::string salt_text;
  // The command takes the salt as text but hash_password wants hex, so each byte becomes two
  // digits: 'a' is 0x61 and gives "61".
  for (unsigned char c : salt) {
    static constexpr char digits[] = "0123456789abcdef";
    salt_text += digits[c >> 4];
    salt_text += digits[c & 15];
  }
  // The row is random, so the salt and password are printed on failure to make it repeatable.
  EXPECT_EQ(lock::hash_password(password, salt_text).value(), expected) << salt << " " << password;
}

}  // namespace
}  // namespace app_lib::uninstall_lock_test
