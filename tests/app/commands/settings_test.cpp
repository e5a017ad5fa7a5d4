/*
 * Tests the settings page's commands: which rows the page may read and write, the update history,
 * gaming mode and the AI engine's status. The commands are called as plain functions on one App,
 * whose database, state and service link the fixture keeps pointers to, so a test can prepare or
 * inspect them behind the commands' back. Gaming mode lives in several places and is changed in a
 * fixed order: the service when it is up, then the flag in the state, then the database row. A
 * refusal by the service therefore changes neither of the other two, while a failed write leaves
 * the flag changed.
 */
#include "app/commands/settings.h"

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "engine/ai/classifier.h"
#include "engine/state.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "store/db/stats.h"

namespace app_lib::commands::settings {
namespace {

using db::testing::exec_on_file;
using db::testing::LogCapture;
using db::testing::open_or_fail;
using db::testing::TempFolder;
using testing::FakeLink;
using testing::QuietShell;

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<App>(std::make_shared<Runtime>(1, 1), std::make_shared<QuietShell>());
    database_ = open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    app_->manage(database_);
    app_->manage(state_);
    // Named as ProtectionLink because the commands know the link by that type and not as the
    // FakeLink used here. The AI engine is left out on purpose of the status test, which first
    // needs it absent.
    app_->manage<ProtectionLink>(link_);
  }
  // The calls of one test share the App, so what one call stores the next one reads. The name is
  // used for argument errors and does not select the body.
  ipc::Answer call(ipc::Answer (*body)(ipc::Invoke&), std::string command,
                   json::Value args = json::Value::object()) {
    ipc::Invoke invoke{std::move(command), std::move(args), app_};
    return body(invoke);
  }

  TempFolder temp_;
  std::shared_ptr<App> app_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<state::AppState> state_ = state::AppState::make();
  std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>();
};

TEST_F(SettingsCommands, PageReadsEverythingButSecrets) {
  auto empty = call(get_settings, "get_settings");
  ASSERT_TRUE(empty.has_value());
  // The opening's own key is the only row.
  EXPECT_EQ(empty->size(), 1u);
  for (auto key : {"auth_token", "fleet_device_token", "fleet_device_token_sealed"}) {
    // Written straight to the database, since the set_setting command refuses these three keys.
    ASSERT_TRUE(db::sqlite::set_setting(*database_, key, "secret"));
  }
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "scan_schedule", R"({"enabled":true})"));
  auto all = call(get_settings, "get_settings");
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->contains("auth_token"));
  EXPECT_FALSE(all->contains("fleet_device_token"));
  EXPECT_FALSE(all->contains("fleet_device_token_sealed"));
  // The value comes back as the stored text; JSON inside a setting is not parsed for the page.
  EXPECT_EQ(all->at("scan_schedule"), R"({"enabled":true})");
}

TEST_F(SettingsCommands, PageWritesEverySettingButTheSecrets) {
  struct Case {
    std::string key;
    bool allowed;
  };
  // The list works by refusal: a key is accepted unless it is one of three reserved names, so
  // unknown keys and even the empty key are stored.
  const std::vector<Case> cases = {
      {"notify_threats", true},
      {"ui.theme", true},
      {"reviewed_detections", true},
      {"module.realtime.enabled", true},
      {"a key nothing reads", true},
      {"", true},
      {"fleet_device_token", false},
      {"fleet_device_token_sealed", false},
      {"auth_token", false},
      // Reserved only as written: another case or a longer key is an ordinary row.
      {"Fleet_device_token", true},
      {"auth_token ", true},
      {"auth_token_old", true},
  };
  // Gives one reserved key a value beforehand, so that a refused write can be seen to leave an
  // existing row alone.
  ASSERT_TRUE(db::sqlite::set_setting(*database_, "fleet_device_token", "kept"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto answer = call(set_setting, "set_setting", {{"key", c.key}, {"value", "v"}});
    if (c.allowed) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_TRUE(answer->is_null());
      EXPECT_EQ(*db::sqlite::get_setting(*database_, c.key), "v");
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.key + " is not a setting the page can change");
      // The other two reserved keys have no row here. An absent value also differs from "v", so
      // the check holds for them as well.
      EXPECT_NE(*db::sqlite::get_setting(*database_, c.key), "v");
    }
  }
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "fleet_device_token"), "kept");
  // Written values, the empty one too, read back unchanged.
  ASSERT_TRUE(call(set_setting, "set_setting", {{"key", "ui.layout"}, {"value", ""}}));
  ASSERT_TRUE(call(set_setting, "set_setting", {{"key", "ui.theme"}, {"value", "{\"dark\": true}"}}));
  auto all = call(get_settings, "get_settings");
  // Reading with at() needs the key to be present, so writing an empty value keeps a row and does
  // not remove it.
  EXPECT_EQ(all->at("ui.layout"), "");
  EXPECT_EQ(all->at("ui.theme"), "{\"dark\": true}");

  // Leaving the value out is an argument error, unlike giving an empty one.
  auto missing = call(set_setting, "set_setting", {{"key", "ui.x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "invalid args `value` for command `set_setting`: command set_setting missing required key value");
}

TEST_F(SettingsCommands, TheScanWorkerLimitIsAWholeNumberOrNothing) {
  struct Case {
    std::string value;
    bool taken;
  };
  // The whole text has to be the number: "3 " fails on its trailing space. 99999999999 consists of
  // digits but lies beyond what 32 bits hold, and is refused instead of being cut down. The empty
  // text is taken and means no limit.
  const std::vector<Case> cases = {{"1", true},   {"4", true},    {"", true},    {"0", false},
                                   {"-2", false}, {"two", false}, {"3 ", false}, {"99999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Put back for each case, so that a value accepted in the round before cannot pass for one
    // that was kept. After "4" the row reads 4; after "0" it still reads kept.
    ASSERT_TRUE(db::sqlite::set_setting(*database_, "scan_workers", "kept"));
    auto answer = call(set_setting, "set_setting", {{"key", "scan_workers"}, {"value", c.value}});
    EXPECT_EQ(answer.has_value(), c.taken);
    EXPECT_EQ(*db::sqlite::get_setting(*database_, "scan_workers"), c.taken ? c.value : "kept");
    if (!c.taken) {
      EXPECT_EQ(answer.error(), c.value +
                                    " is not a number of scan workers: give a whole number from 1 up, or "
                                    "nothing for every processor");
    }
  }
}

TEST_F(SettingsCommands, UpdateHistoryIsLoggedAndListedNewestFirst) {
  // Fifty-five entries are five more than the history returns when no limit is given. The loop
  // number serves as the version, so the newest is 54 and a list of three runs 54, 53, 52.
  for (int i = 0; i < 55; ++i) {
    auto logged = call(
        log_update_event, "log_update_event",
        {{"updateType", "model"}, {"version", std::to_string(i)}, {"description", ""}, {"status", "ok"}});
    ASSERT_TRUE(logged.has_value()) << logged.error();
  }
  auto fifty = call(get_update_history, "get_update_history");
  ASSERT_TRUE(fifty.has_value());
  EXPECT_EQ(fifty->size(), 50u);
  auto three = call(get_update_history, "get_update_history", {{"limit", 3}});
  ASSERT_TRUE(three.has_value());
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ(three->at(0).at("version"), "54");
  EXPECT_EQ(three->at(2).at("version"), "52");
  // The argument is called updateType, while the field in the answer is update_type.
  EXPECT_EQ(three->at(0).at("update_type"), "model");
  // Zero is a limit like another and gives an empty list, not the default fifty. A negative limit
  // is an error.
  EXPECT_TRUE(call(get_update_history, "get_update_history", {{"limit", 0}})->empty());
  EXPECT_FALSE(call(get_update_history, "get_update_history", {{"limit", -1}}).has_value());
}

TEST_F(SettingsCommands, GamingModeGoesToTheServiceFirst) {
  LogCapture log("app_lib::commands::settings");
  // With the service down the app makes the change alone: the flag and the row are set and the
  // call succeeds.
  auto on = call(set_gaming_mode, "set_gaming_mode", {{"enabled", true}});
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_TRUE(link_->sent.empty());  // the service is not up
  EXPECT_TRUE(*call(get_gaming_mode, "get_gaming_mode"));
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "gaming_mode"), "true");
  EXPECT_EQ(log.count_starting("Gaming mode set to true"), 1u);

  link_->up = true;
  link_->refusal = "The protection service did not answer: broken pipe";
  auto refused = call(set_gaming_mode, "set_gaming_mode", {{"enabled", false}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The protection service did not answer: broken pipe");
  // The refusal came before the app touched anything of its own, so the flag and the row still
  // agree on true.
  EXPECT_TRUE(*call(get_gaming_mode, "get_gaming_mode"));
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "gaming_mode"), "true");
  // One request, not two: the change made while the service was down was not kept to be sent
  // later.
  ASSERT_EQ(link_->sent.size(), 1u);
  EXPECT_EQ(link_->sent[0], (json::Value{{"op", "gaming_mode"}, {"enabled", false}}));

  link_->refusal.reset();
  ASSERT_TRUE(call(set_gaming_mode, "set_gaming_mode", {{"enabled", false}}));
  EXPECT_FALSE(*call(get_gaming_mode, "get_gaming_mode"));
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "gaming_mode"), "false");
}

TEST_F(SettingsCommands, GamingModeTakenByTheServiceThenByTheAppAndTheSetting) {
  LogCapture log("app_lib::commands::settings");
  link_->up = true;
  // Setting the same value again is no shortcut: the second round sends, stores and logs like the
  // first.
  for (int i = 0; i < 2; ++i) {
    auto on = call(set_gaming_mode, "set_gaming_mode", {{"enabled", true}});
    ASSERT_TRUE(on.has_value()) << on.error();
    EXPECT_TRUE(on->is_null());
  }
  EXPECT_EQ(link_->sent, (std::vector<json::Value>(2, {{"op", "gaming_mode"}, {"enabled", true}})));
  // Read from the state itself and not through get_gaming_mode, which shows that the command
  // changes the flag other code shares.
  EXPECT_TRUE(state_->gaming_mode->load());
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "gaming_mode"), "true");
  EXPECT_EQ(log.count_starting("Gaming mode set to true"), 2u);

  // A setting that cannot be written is answered; both flags keep the change.
  link_->up = false;
  // The row already exists at this point, yet a trigger on INSERT stops the write, so the setting
  // is stored with an insert even when it replaces a value.
  exec_on_file(database_->file(),
               "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN new.key = 'gaming_mode' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto off = call(set_gaming_mode, "set_gaming_mode", {{"enabled", false}});
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), "Database error: refused");
  EXPECT_FALSE(*call(get_gaming_mode, "get_gaming_mode"));
  EXPECT_EQ(*db::sqlite::get_setting(*database_, "gaming_mode"), "true");
  // The log line follows the database write, so a change that could not be stored is not logged as
  // made.
  EXPECT_EQ(log.count_starting("Gaming mode set to false"), 0u);

  // The text "true" does not pass for the boolean.
  EXPECT_FALSE(call(set_gaming_mode, "set_gaming_mode", {{"enabled", "true"}}).has_value());
}

TEST_F(SettingsCommands, AiEngineStatusTellsWhetherAModelIsLoaded) {
  // No engine is managed yet, and the command answers with an error instead of reporting that no
  // model is loaded.
  auto missing = call(get_ai_engine_status, "get_ai_engine_status");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("state not managed for field `ai`")) << missing.error();

  // No model file in the folder: no model.
  auto engine = std::make_shared<engine::ai::AiEngine>(engine::ai::load_model(temp_.path() / "models"));
  app_->manage(engine);
  EXPECT_EQ(*call(get_ai_engine_status, "get_ai_engine_status"),
            (json::Value{{"loaded", false}, {"model_version", "none"}}));
  // Changes the engine after it was managed. The next status shows it, so the command looks at the
  // shared engine on each call and keeps no copy.
  engine->model.emplace();
  engine->version = "2.1";
  EXPECT_EQ(*call(get_ai_engine_status, "get_ai_engine_status"),
            (json::Value{{"loaded", true}, {"model_version", "2.1"}}));
}

TEST_F(SettingsCommands, AllAreInTheTable) {
  // Starts from an empty table, so the names found below come from this one register_commands.
  CommandTable table;
  register_commands(table);
  for (auto name : {"get_settings", "set_setting", "log_update_event", "get_update_history",
                    "set_gaming_mode", "get_gaming_mode", "get_ai_engine_status"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace app_lib::commands::settings
