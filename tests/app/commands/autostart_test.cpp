/*
 * Exercises the autostart commands end to end by calling their bodies directly with a hand-built
 * invoke, so no command table is involved. Each test runs with the platform folders pointed into a
 * temporary tree, and TearDown puts the saved ones back because they are process-wide. The single
 * test follows one round trip: off, on, the stored login entry read back from the registry, off
 * again, and finally a badly typed argument.
 */
#include "app/commands/autostart.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "app/startup/login_start.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "store/db/db_test_support.h"

namespace app_lib::commands::autostart {
namespace {

using db::testing::LogCapture;
using db::testing::TempFolder;
using testing::QuietShell;

class AutostartCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    // Starts as a copy of the saved folders, so fields not replaced below keep their real values.
    platform::Folders mine = saved_;
    mine.data = temp_.path() / "machine";
    mine.root = temp_.path() / "root";
    mine.user_config = temp_.path() / "config" / "corvantis";
    mine.app_data = temp_.path() / "share" / "corvantis";
    platform::set_folders(mine);
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
  }
  void TearDown() override { platform::set_folders(saved_); }
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command,
                   json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }

  TempFolder temp_;
  platform::Folders saved_;
  std::shared_ptr<App> app_;
};

TEST_F(AutostartCommands, TurnsTheLoginEntryOnAndOff) {
  // The checks below look for the login entry under the run key, which applies only to an
  // unpackaged process, so a packaged run stops here.
  ASSERT_FALSE(runs_packaged());
  EXPECT_FALSE(*call(get_autostart_enabled, "get_autostart_enabled"));
  LogCapture log("app_lib::commands::settings");
  auto on = call(set_autostart_enabled, "set_autostart_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_TRUE(on->is_null());
  EXPECT_TRUE(*call(get_autostart_enabled, "get_autostart_enabled"));
  auto run =
      platform::registry::open_key(platform::registry::Hive::CurrentUser, login_entry::Description{}.run_key,
                                   platform::registry::Access::Read);
  ASSERT_TRUE(run.has_value());
  auto data = run->read_string("Corvantis");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, login_entry::command_line_for(*platform::executable_path()));

  ASSERT_TRUE(call(set_autostart_enabled, "set_autostart_enabled", {{"enabled", false}}).has_value());
  EXPECT_FALSE(*call(get_autostart_enabled, "get_autostart_enabled"));
  EXPECT_EQ(log.count_starting("Autostart set to true"), 1u);
  EXPECT_EQ(log.count_starting("Autostart set to false"), 1u);
  // The string "yes" is not converted to a boolean; the command answers with an error.
  EXPECT_FALSE(call(set_autostart_enabled, "set_autostart_enabled", {{"enabled", "yes"}}).has_value());
}

}  // namespace
}  // namespace app_lib::commands::autostart
