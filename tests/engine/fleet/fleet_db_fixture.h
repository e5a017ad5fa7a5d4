// A fixture for the fleet's settings: a database of its own and a sealing key
// of its own for the account the test runs as, with a switch to another
// account (whose key does not open what this one sealed) or to one that
// cannot seal at all.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"

namespace app_lib::fleet::testing {

class FleetDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    use_account("config");
    database_ = db::testing::open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
  }
  void TearDown() override { platform::set_folders(saved_); }

  void use_account(const std::string& name) {
    platform::Folders mine = saved_;
    mine.data = temp_.path() / "machine";
    mine.user_config = temp_.path() / name;
    platform::set_folders(mine);
  }
  // An account whose sealing key cannot be made: sealing fails.
  void use_account_that_cannot_seal() {
    std::ofstream(temp_.path() / "not-a-folder") << "x";
    use_account("not-a-folder/sub");
  }
  // The stored text, "(none)" when no row has the key.
  std::string stored(std::string_view key) {
    auto value = db::sqlite::get_setting(*database_, key);
    return value && *value ? **value : std::string("(none)");
  }
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(db::sqlite::set_setting(*database_, key, value));
  }
  db::Database& db() { return *database_; }

  db::testing::TempFolder temp_;
  platform::Folders saved_;
  std::shared_ptr<db::Database> database_;
};

}  // namespace app_lib::fleet::testing
