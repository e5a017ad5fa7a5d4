#include "platform/packages/install_folder.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "support/platform_root_test.h"

namespace app_lib::platform {
namespace {

class InstallFolder : public test_support::PlatformRootTest {
 protected:
  void SetUp() override {
    PlatformRootTest::SetUp();
    registry::Registry::use_for_this_process(std::nullopt);
  }
  void TearDown() override {
    registry::Registry::use_for_this_process(std::nullopt);
    PlatformRootTest::TearDown();
  }
};

TEST_F(InstallFolder, TheRecordedProgramFolderElseThisSystemsOwnDecidesAnInstalledCopy) {
  EXPECT_EQ(installed_program_folder(), std::string(kDefaultProgramFolder));
  EXPECT_TRUE(is_installed_copy("/usr/lib/corvantis/corvantis"));
  EXPECT_FALSE(is_installed_copy("/home/ann/corvantis/build/release/corvantis"));

  auto key = registry::create_key(registry::Hive::LocalMachine, kProgramFolderKey);
  ASSERT_TRUE(key) << key.error().display();
  ASSERT_TRUE(key->set_string(kProgramFolderValue, "/opt/"));
  EXPECT_EQ(installed_program_folder(), "/opt/");
  EXPECT_TRUE(is_installed_copy("/opt/Corvantis/corvantis"));
  EXPECT_FALSE(is_installed_copy("/usr/lib/corvantis/corvantis"));
  EXPECT_FALSE(is_installed_copy("/opt"));
}

}  // namespace
}  // namespace app_lib::platform
