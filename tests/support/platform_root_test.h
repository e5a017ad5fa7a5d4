// A test whose platform root (the stand-in devices, logs and services under
// it) is a temporary folder of its own, set back when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "store/db/db_test_support.h"

namespace app_lib::test_support {

class PlatformRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    auto f = saved_;
    f.root = temp_.path() / "root";
    f.user_root.clear();
    platform::set_folders(f);
  }
  void TearDown() override { platform::set_folders(saved_); }

  db::testing::TempFolder temp_;
  platform::Folders saved_;
};

}  // namespace app_lib::test_support
