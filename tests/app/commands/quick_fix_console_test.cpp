// The quick fix's record for the company's console when the protection
// service does not take it: kept in the app's own database on an enrolled
// computer (its device token opens here), for the app's own account, and
// nowhere otherwise.
#include "app/commands/quick_fix_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/app.h"
#include "app/commands/command_test_support.h"
#include "app/commands/quick_fix_run.h"
#include "engine/fleet/enrollment.h"
#include "net/api/log_capture.h"
#include "store/db/quick_fix_runs.h"
#include "store/db/settings.h"

namespace app_lib::commands::quick_fixes {
namespace quick_fix_console_test {

class QuickFixConsoleKeep : public ::testing::Test {
 protected:
  QuickFixConsoleKeep() {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<testing::QuietShell>());
    folder_ =
        std::filesystem::temp_directory_path() / ("quick-fix-console-" + std::to_string(std::random_device{}()));
    auto opened = db::Database::open(folder_);
    EXPECT_TRUE(opened) << opened.error().display();
    database_ = *opened;
    app_->manage(database_);
  }
  ~QuickFixConsoleKeep() override {
    app_->runtime().shutdown();
    std::filesystem::remove_all(folder_);
  }
  void enrol() { ASSERT_TRUE(fleet::seal_token(*database_, "device-token")); }
  std::expected<Outcome, std::string> flush() {
    return run(app_, 1, [](std::size_t) { return Outcome{"dns_cache", "flushed", true, "DNS cache flushed."}; });
  }

  std::filesystem::path folder_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
};

TEST_F(QuickFixConsoleKeep, WithoutTheServiceAnEnrolledComputerKeepsTheRunForItsOwnAccount) {
  ASSERT_TRUE(flush());
  EXPECT_TRUE(db::sqlite::fleet_quick_fixes_load(*database_).empty()) << "not enrolled: nothing kept";

  enrol();
  // A link that is down counts as no service.
  auto link = std::make_shared<testing::FakeLink>();
  app_->manage<settings::ProtectionLink>(link);
  ASSERT_TRUE(flush());
  EXPECT_TRUE(link->sent.empty());
  const auto kept = db::sqlite::fleet_quick_fixes_load(*database_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].fix, "dns_cache");
  EXPECT_EQ(kept[0].name, "Flush DNS cache");
  EXPECT_EQ(kept[0].status, "flushed");
  EXPECT_TRUE(kept[0].done);
  const auto me = own_account_user();
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->empty());
  EXPECT_EQ(me->find('\\'), std::string::npos) << *me;
  EXPECT_EQ(kept[0].windows_user, me);

  // With the service up the run goes to it, and the app keeps no copy.
  link->up = true;
  ASSERT_TRUE(flush());
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0].at("op"), "fleet_quick_fix");
  EXPECT_EQ(db::sqlite::fleet_quick_fixes_load(*database_).size(), 1u);
}

TEST_F(QuickFixConsoleKeep, TheServiceSaysWhetherItKeptTheRunAndOnlyAFailedHandOverIsLogged) {
  auto link = std::make_shared<testing::FakeLink>();
  link->up = true;
  app_->manage<settings::ProtectionLink>(link);
  const std::string warning = "warning app_lib::commands::quick_fixes ";
  const std::string not_taken = "The protection service did not take the quick fix for the company's console: ";
  struct Case {
    std::optional<json::Value> data;
    std::optional<std::string> refusal;
    bool logged;
  };
  const Case cases[] = {
      {json::Value(true), std::nullopt, false},   // kept
      {json::Value(false), std::nullopt, false},  // not kept: the account did not join
      {std::nullopt, std::nullopt, false},        // a done reply
      {std::nullopt, "That is not a quick fix this computer ran.", true},
      {json::Value("kept"), std::nullopt, true},  // not an answer this request has
  };
  for (const auto& c : cases) {
    api::LogCapture log;
    link->data = c.data;
    link->refusal = c.refusal;
    ASSERT_TRUE(flush()) << "the fix's own result does not depend on the hand-over";
    const auto lines = log.starting(warning + not_taken);
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << (c.data ? c.data->dump() : c.refusal.value_or("done"));
    if (c.refusal && !lines.empty()) {
      EXPECT_EQ(lines[0], *c.refusal);
    }
  }
  EXPECT_TRUE(db::sqlite::fleet_quick_fixes_load(*database_).empty()) << "the app keeps no copy";
}

TEST_F(QuickFixConsoleKeep, ATokenThatDoesNotOpenIsNoEnrolmentAndABlankUserIsNone) {
  auto run = db::sqlite::quick_fix_run_new("explorer", {"explorer", "restarted", true, "Back."}, std::nullopt);
  ASSERT_TRUE(run);
  // Kept tokens that are no enrolment here: sealed ones that do not open on
  // this account (another account's seal), in either key.
  for (const auto& [key, value] : {std::pair{fleet::kDeviceTokenSealedKey, "dpapi1:c2VhbGVkIGVsc2V3aGVyZQ=="},
                                   std::pair{fleet::kDeviceTokenKey, "dpapi1:c2VhbGVkIGVsc2V3aGVyZQ=="}}) {
    ASSERT_TRUE(db::sqlite::set_setting(*database_, key, value));
    EXPECT_FALSE(fleet::device_token(*database_)) << key;
    EXPECT_FALSE(remember_quick_fix_run(*database_, *run, "anna")) << key;
  }
  EXPECT_TRUE(db::sqlite::fleet_quick_fixes_load(*database_).empty());
  enrol();
  EXPECT_TRUE(fleet::device_token(*database_));
  EXPECT_TRUE(remember_quick_fix_run(*database_, *run, " "));
  const auto kept = db::sqlite::fleet_quick_fixes_load(*database_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].windows_user, std::nullopt);
}

}  // namespace quick_fix_console_test
}  // namespace app_lib::commands::quick_fixes
