// A test whose platform root (the stand-in devices, logs and services under
// it) is a temporary folder of its own, set back when the test ends. The
// host's package sources are off meanwhile, so what is listed is the
// fixture's alone.
#pragma once

#include <gtest/gtest.h>

#include "platform/devices/host_sources.h"
#include "platform/system/paths.h"
#include "store/db/db_test_support.h"
#include "support/temp_root.h"

namespace app_lib::test_support {

class PlatformRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    auto f = saved_;
    f.root = temp_.path() / "root";
    f.user_root.clear();
    platform::set_folders(f);
    saved_sources_ = turn_host_packages_off();
  }
  void TearDown() override {
    platform::set_host_sources(saved_sources_);
    platform::set_folders(saved_);
  }

  db::testing::TempFolder temp_;
  platform::Folders saved_;
  platform::HostSources saved_sources_;
};

}  // namespace app_lib::test_support
