#include "service/update/install_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/updates/fixtures.h"

namespace app_lib::update_service {
namespace install_hooks_test {

namespace fx = update_fixtures;

TEST(InstallHooks, TheServiceChecksAnInstallerWithItsOwnKeyAndVersion) {
  const InstallHooks hooks = install_hooks();
  ASSERT_TRUE(hooks.check_installer && hooks.start_job);
  const auto package = fx::package();
  struct Row {
    std::string installed;
    std::string signature_file;
    std::string failure;  // empty: it may be installed
  };
  const std::vector<Row> rows = {
      {"1.2.3", "good.minisig", ""},
      {"1.2.3", "rewritten.minisig", "the signature does not verify with the update key built into this program"},
      {"1.2.5", "good.minisig", "1.2.4 is not newer than the installed 1.2.5"},
  };
  for (const Row& row : rows) {
    const ServiceConfig config{"Corvantis", row.installed, fx::test_key()};
    const auto checked = hooks.check_installer(config, "1.2.4", fx::signature(row.signature_file), package);
    if (row.failure.empty()) {
      EXPECT_TRUE(checked.has_value()) << row.signature_file << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked.has_value()) << row.signature_file;
      EXPECT_EQ(checked.error(), row.failure);
    }
  }
  // A service built with another key refuses the same package.
  const ServiceConfig other{"Corvantis", "1.2.3", fx::base64(fx::file_text("other-key.pub"))};
  EXPECT_FALSE(hooks.check_installer(other, "1.2.4", fx::signature("good.minisig"), package).has_value());
}

}  // namespace install_hooks_test
}  // namespace app_lib::update_service
