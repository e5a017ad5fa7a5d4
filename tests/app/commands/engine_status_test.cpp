/*
 * Checks the rule and cache commands against two sources: the app's own engine and cache while the
 * service is down, and the service's answers while it is up. The fixture puts the database, cache,
 * engine and link into the app, and each test flips the link's fields to choose who answers.
 * Clearing goes to one side only, whereas a reload with the service up also refreshes the app's
 * own engine. Failures from the table or the service must come back as errors.
 */
#include "app/commands/engine_status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/command_test_support.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "store/db/cache.h"
#include "store/db/db_test_support.h"

namespace app_lib::commands::engine_status {
namespace {

using db::testing::exec_on_file;
using db::testing::LogCapture;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using testing::FakeLink;
using testing::QuietShell;

class EngineStatusCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = open_or_fail(temp_.path() / "data");
    ASSERT_TRUE(database_);
    // These rows are written before the cache is opened on the database, so it starts with two
    // entries, the count the tests rely on.
    for (const char* path : {"C:\\a.exe", "C:\\b.exe"}) {
      ASSERT_TRUE(db::sqlite::cache_put(*database_, path, {std::string(64, 'a'), std::nullopt, 1, 2}));
    }
    auto cache = engine::cache::FileHashCache::open(*database_);
    ASSERT_TRUE(cache.has_value());
    cache_ = *cache;
    yara_ = engine::yara::YaraEngine::create(temp_.path() / "rules");
    app_->manage(database_);
    app_->manage(cache_);
    app_->manage(yara_);
    app_->manage<settings::ProtectionLink>(link_);
  }
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command) {
    ipc::Invoke invoke{std::move(command), json::Value::object(), app_};
    return body(invoke);
  }

  TempFolder temp_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<engine::cache::FileHashCache> cache_;
  std::shared_ptr<engine::yara::YaraEngine> yara_;
  std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>();
};

TEST_F(EngineStatusCommands, LocalObjectsWhileTheServiceIsDown) {
  EXPECT_EQ(*call(get_yara_rule_count, "get_yara_rule_count"), yara_->rule_count());
  EXPECT_EQ(*call(reload_yara_rules, "reload_yara_rules"), yara_->rule_count());
  EXPECT_EQ(*call(get_cache_stats, "get_cache_stats"), 2u);
  LogCapture log("app_lib::commands::settings");
  auto cleared = call(clear_file_cache, "clear_file_cache");
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_TRUE(cleared->is_null());
  EXPECT_EQ(*call(get_cache_stats, "get_cache_stats"), 0u);
  // The clear must empty the table as well as the cache object, or the entries would be there
  // again at the next open.
  EXPECT_EQ(*db::sqlite::cache_count(*database_), 0u);
  EXPECT_EQ(log.count_starting("File hash cache cleared"), 1u);
  EXPECT_TRUE(link_->sent.empty());
}

TEST_F(EngineStatusCommands, ClearingThatDoesNotReachTheTableIsReported) {
  // The trigger aborts any delete of a row in the cache table. Its message "refused" then comes
  // back behind the "Database error: " prefix.
  exec_on_file(
      database_->file(),
      "CREATE TRIGGER refuse BEFORE DELETE ON file_hash_cache BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto cleared = call(clear_file_cache, "clear_file_cache");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), "Database error: refused");
  EXPECT_EQ(*db::sqlite::cache_count(*database_), 2u);
}

TEST_F(EngineStatusCommands, TheServiceAnswersWhenItIsUp) {
  link_->up = true;
  // Different from the app's own two cache entries, so a local answer could not pass for the
  // service's.
  link_->data = 42;
  EXPECT_EQ(*call(get_yara_rule_count, "get_yara_rule_count"), 42u);
  EXPECT_EQ(*call(reload_yara_rules, "reload_yara_rules"), 42u);
  EXPECT_EQ(*call(get_cache_stats, "get_cache_stats"), 42u);
  link_->data.reset();  // clearing answers done
  EXPECT_TRUE(call(clear_file_cache, "clear_file_cache")->is_null());
  EXPECT_EQ(cache_->len(), 2u);  // the app's own cache is left alone
  std::vector<std::string> ops;
  for (const auto& r : link_->sent) ops.push_back(r.at("op"));
  // One request per call, in the order of the four calls above.
  EXPECT_EQ(ops, (std::vector<std::string>{"rule_count", "reload_rules", "cache_size", "clear_cache"}));
  // A refusal is returned as the error; the command does not fall back to the app's own count.
  link_->refusal = "The protection service did not answer: gone";
  EXPECT_EQ(call(get_cache_stats, "get_cache_stats").error(), "The protection service did not answer: gone");
}

// Reloading while the service runs gives the service's count and leaves the
// app's own engine on the new rules as well.
TEST_F(EngineStatusCommands, AReloadReachesTheAppsOwnEngineWhileTheServiceRuns) {
  // Compared relative to this count, so the test does not depend on how many rules the engine
  // starts with.
  const std::size_t before = yara_->rule_count();
  {
    // The stream is a temporary, so the file is closed and fully written at the end of this
    // statement, before the reload reads it.
    std::ofstream(temp_.path() / "rules" / "added.json")
        << R"([{"name":"Added","description":"d","severity":"s","threat_type":"t",)"
        << R"("strings":[{"id":"s","value":"needle"}]}])";
  }
  link_->up = true;
  link_->data = 42;
  EXPECT_EQ(*call(reload_yara_rules, "reload_yara_rules"), 42u);
  // The answer was the service's 42, yet the local engine has picked up the one added rule.
  EXPECT_EQ(yara_->rule_count(), before + 1);
  link_->refusal = "The protection service did not answer: gone";
  EXPECT_EQ(call(reload_yara_rules, "reload_yara_rules").error(),
            "The protection service did not answer: gone");
}

}  // namespace
}  // namespace app_lib::commands::engine_status
