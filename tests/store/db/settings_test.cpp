/*
 * Checks the settings table through a real database file in a temporary folder: plain rows, sealed
 * secrets and lists of programs. The fixture points the process-wide platform folders into that
 * folder before it opens the store, and puts the old ones back after each test. Changing only the
 * user's config folder makes a test act as another account on the same open database. Secrets are
 * checked twice, once opened through the settings functions and once as raw bytes on disk.
 */
#include "store/db/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "store/db/reviewed.h"

namespace app_lib::db::sqlite {
namespace {

using testing::LogCapture;
using testing::open_or_fail;
using testing::query_file;
using testing::TempFolder;

class DbSettings : public ::testing::Test {
 protected:
  // The folders are replaced before the store opens, so whatever opening looks up there lies in
  // the temporary folder. If the assertion fails, GoogleTest skips the test body but still runs
  // TearDown, so the saved folders return either way.
  void SetUp() override {
    saved_ = platform::folders();
    platform::Folders mine = saved_;
    mine.data = temp_.path() / "machine";
    mine.user_config = temp_.path() / "config-a";
    platform::set_folders(mine);
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
  }
  void TearDown() override { platform::set_folders(saved_); }
  void use_account(const std::string& name) {
    platform::Folders mine = platform::folders();
    mine.user_config = temp_.path() / name;
    platform::set_folders(mine);
  }
  // A failed read and a missing row both come back as nullopt. The expectation inside tells them
  // apart, as only the failed read fails the test.
  std::optional<std::string> stored(std::string_view key) {
    auto value = get_setting(*database_, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  TempFolder temp_;
  platform::Folders saved_;
  std::shared_ptr<Database> database_;
};

TEST_F(DbSettings, RowsAreReadWrittenReplacedAndDeleted) {
  EXPECT_EQ(stored("never"), std::nullopt);
  ASSERT_TRUE(set_setting(*database_, "empty", ""));
  EXPECT_EQ(stored("empty"), "");
  ASSERT_TRUE(set_setting(*database_, "twice", "one"));
  ASSERT_TRUE(set_setting(*database_, "twice", "two"));
  EXPECT_EQ(stored("twice"), "two");
  EXPECT_EQ(query_file(database_->file(), "SELECT COUNT(*) FROM settings WHERE key = 'twice'"),
            std::vector<std::string>{"1"});

  ASSERT_TRUE(set_usage_since(*database_, std::nullopt));  // no row yet: still fine
  ASSERT_TRUE(set_usage_since(*database_, -5));
  EXPECT_EQ(stored("usage_since"), "-5");
  ASSERT_TRUE(set_usage_since(*database_, std::nullopt));
  EXPECT_EQ(stored("usage_since"), std::nullopt);

  auto all = all_settings(*database_);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->at("empty"), "");
  EXPECT_EQ(all->at("twice"), "two");
  EXPECT_TRUE(all->contains("cleanup_guessed_monitor_alerts"));
}

TEST_F(DbSettings, ReadChangeWriteFromManyTasksLosesNothing) {
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Four tasks add 25
    // distinct entries each, 0:0 to 3:24, so a set of 100 means that no task overwrote another's
    // addition.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(add_reviewed_detection(*database_, std::to_string(t) + ":" + std::to_string(i)));
      }
    });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(reviewed_detection_set(*database_).size(), 100u);

  // A change that declines leaves the row as it is.
  ASSERT_TRUE(set_setting(*database_, "kept", "old"));
  ASSERT_TRUE(update_setting(*database_, "kept", [](const auto&) { return std::optional<std::string>(); }));
  EXPECT_EQ(stored("kept"), "old");
}

// The write-ahead log is read too, since fresh commits can lie there before they reach the main
// file. A file that does not open adds nothing, so the names must match the store's for a search
// to mean anything.
std::string bytes_of_store(const std::filesystem::path& folder) {
  std::string all;
  for (const char* name : {"corvantis.db", "corvantis.db-wal"}) {
    std::ifstream in(folder / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  return all;
}

TEST_F(DbSettings, SealedSecretsNeverLieInTheFile) {
  const std::string secret = "token-4f9b2c7e-never-in-clear";
  ASSERT_TRUE(set_sealed_setting(*database_, "auth_token", secret, SealPurpose::SignInToken));
  const auto raw = stored("auth_token");
  ASSERT_TRUE(raw && raw->starts_with("dpapi1:"));
  EXPECT_EQ(bytes_of_store(temp_.path() / "data").find(secret), std::string::npos);
  auto opened = get_sealed_setting(*database_, "auth_token", SealPurpose::SignInToken);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, secret);

  // Sealed for one purpose, it does not open for another, and the row stays.
  LogCapture log("app_lib::db::sqlite");
  auto other_purpose = get_sealed_setting(*database_, "auth_token", SealPurpose::FleetDeviceToken);
  // Failing to open is not an error of the call: the outer result holds a value and the inner one
  // is empty. The untouched row can still be opened later with the right account and purpose.
  ASSERT_TRUE(other_purpose.has_value());
  EXPECT_EQ(*other_purpose, std::nullopt);
  EXPECT_EQ(log.count_starting("The saved auth_token cannot be opened on this account: "), 1u);
  EXPECT_EQ(stored("auth_token"), raw);

  // Another account cannot open it either.
  use_account("config-b");
  auto elsewhere = get_sealed_setting(*database_, "auth_token", SealPurpose::SignInToken);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(*elsewhere, std::nullopt);
  EXPECT_EQ(stored("auth_token"), raw);

  // The empty value is kept empty and reads as none.
  ASSERT_TRUE(set_sealed_setting(*database_, "auth_token", "", SealPurpose::SignInToken));
  EXPECT_EQ(stored("auth_token"), "");
  EXPECT_EQ(*get_sealed_setting(*database_, "auth_token", SealPurpose::SignInToken), std::nullopt);
}

TEST_F(DbSettings, ValueKeptInTheClearIsSealedWhereItLies) {
  ASSERT_TRUE(set_setting(*database_, "auth_token", "plain-old-token"));
  // This read returns the clear text and also rewrites the row sealed, so the second read below
  // has to unseal it and give the same token.
  auto read = get_sealed_setting(*database_, "auth_token", SealPurpose::SignInToken);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, "plain-old-token");
  const auto raw = stored("auth_token");
  ASSERT_TRUE(raw && raw->starts_with("dpapi1:"));
  EXPECT_EQ(*get_sealed_setting(*database_, "auth_token", SealPurpose::SignInToken), "plain-old-token");
}

TEST_F(DbSettings, AFailedSealIsGivenAsTheErrorAndKeepsTheOldRow) {
  ASSERT_TRUE(set_sealed_setting(*database_, "auth_token", "first", SealPurpose::SignInToken));
  const auto before = stored("auth_token");
  // An account whose key folder cannot be made: sealing fails.
  std::ofstream(temp_.path() / "not-a-folder") << "x";
  use_account("not-a-folder/sub");
  LogCapture log("app_lib::db::sqlite");
  auto written = set_sealed_setting(*database_, "auth_token", "second-secret", SealPurpose::SignInToken);
  ASSERT_FALSE(written.has_value()) << "a seal that failed is never success";
  EXPECT_TRUE(written.error().carried().starts_with("could not seal: ")) << written.error().carried();
  EXPECT_EQ(stored("auth_token"), before);
  EXPECT_EQ(bytes_of_store(temp_.path() / "data").find("second-secret"), std::string::npos);
  EXPECT_EQ(log.count_starting("Could not seal auth_token; kept as before: "), 1u);
}

TEST_F(DbSettings, KeyedProgramListsSkipWhatDoesNotRead) {
  EXPECT_TRUE(read_keyed_settings(*database_, {}).empty());
  ASSERT_TRUE(set_setting(
      *database_, "fleet_programs_of:ann",
      R"([{"name":"Editor","version":"1.0","publisher":null,"installed_on":null,"unused":false}])"));
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:bad", "not json"));
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:shape", R"({"name":"x"})"));
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:empty", ""));
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:none", "[]"));
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:others", R"([{"title":"x"},7])"));
  // A program a newer release wrote differently costs the list that program only.
  ASSERT_TRUE(set_setting(*database_, "fleet_programs_of:mixed",
                          R"([{"name":"Viewer","version":null,"publisher":null,"installed_on":null,)"
                          R"("unused":"maybe"},["Player",null,null,null,true]])"));
  // Keys are asked for without the fleet_programs_of: prefix, and the lists come back in the order
  // asked, without their keys. Of the eight, ann, none and mixed remain: [] is a valid empty list,
  // while others has entries but none that reads, so it is dropped.
  const auto lists =
      read_keyed_settings(*database_, {"bad", "ann", "missing", "shape", "empty", "none", "others", "mixed"});
  ASSERT_EQ(lists.size(), 3u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].name, "Editor");
  EXPECT_EQ(lists[0][0].version, "1.0");
  EXPECT_TRUE(lists[1].empty());
  ASSERT_EQ(lists[2].size(), 1u);
  EXPECT_EQ(lists[2][0].name, "Player");
  EXPECT_TRUE(lists[2][0].unused);
}

}  // namespace
}  // namespace app_lib::db::sqlite
